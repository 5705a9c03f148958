// The catalogue's family chips, its filter and the entries the Models page lists.
import type { CatalogEntry } from '../data/records';

export const allFamilies = 'All';

const knownFamilies: [prefix: string, label: string][] = [
  ['qwen', 'Qwen'],
  ['gemma', 'Gemma'],
  ['llama', 'Llama'],
  ['gpt-oss', 'GPT-OSS'],
  ['mistral', 'Mistral'],
  ['nomic', 'Embeddings'],
];

export function familyLabel(family: string | null | undefined): string {
  const lower = (typeof family === 'string' ? family : '').toLowerCase();
  if (lower === '') return 'Other';
  for (const [prefix, label] of knownFamilies) if (lower.startsWith(prefix)) return label;
  return lower.charAt(0).toUpperCase() + lower.slice(1);
}

/** "All", then every family label of the catalogue, sorted by character code. */
export function familyChips(catalog: CatalogEntry[]): string[] {
  const labels = Array.from(new Set(catalog.map((e) => familyLabel(e.family))));
  labels.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return [allFamilies, ...labels];
}

export function matchesFilter(entry: CatalogEntry, chip: string, search: string): boolean {
  if (chip !== allFamilies && familyLabel(entry.family) !== chip) return false;
  const needle = search.trim().toLowerCase();
  if (needle === '') return true;
  return [entry.display_name, entry.id, entry.family].some(
    (text) => typeof text === 'string' && text.toLowerCase().includes(needle),
  );
}

/** Downloads first whatever the filter, then what is neither installed nor downloading and passes it. */
export function listedEntries(catalog: CatalogEntry[], chip: string, search: string): CatalogEntry[] {
  const downloading = catalog.filter((e) => e.state === 'downloading');
  const rest = catalog.filter((e) => e.state !== 'downloading' && !e.installed && matchesFilter(e, chip, search));
  return [...downloading, ...rest];
}

export function isFiltered(chip: string, search: string): boolean {
  return chip !== allFamilies || search.trim() !== '';
}
