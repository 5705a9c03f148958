import { describe, expect, it } from 'vitest';
import type { CatalogEntry, ModelRecord } from '../../src/data/records';
import { familyChips, familyLabel, listedEntries } from '../../src/models/catalog';
import { bucketOf, bytesOnDisk, groupModels, installedCount } from '../../src/models/installed';

const record = (over: Partial<ModelRecord>): ModelRecord => ({
  id: 'm',
  state: 'ready',
  loaded: false,
  default: false,
  pinned: false,
  origin: 'operator',
  ...over,
});

describe('bucketOf', () => {
  it.each<[string, Partial<ModelRecord>, string]>([
    ['loaded while downloading', { loaded: true, state: 'downloading' }, 'downloading'],
    ['loaded with its file missing', { loaded: true, state: 'missing' }, 'missing'],
    ['loaded', { loaded: true, state: 'ready' }, 'loaded'],
    ['ready with a declined assignment', { state: 'ready', assignment: { state: 'declined', error: 'no room' } }, 'disk'],
    ['failed assignment', { state: 'assigned', assignment: { state: 'failed' } }, 'failed'],
    ['assigned without an assignment', { state: 'assigned' }, 'queued'],
    ['assignment assigned', { state: 'unknown', assignment: { state: 'assigned' } }, 'queued'],
    ['anything else', { state: 'weird' }, 'disk'],
  ])('%s', (_name, over, want) => {
    expect(bucketOf(record(over))).toBe(want);
  });
});

describe('installed sums', () => {
  const models = [
    record({ id: 'dl', state: 'downloading', received_bytes: 300, size_bytes: 1000 }),
    record({ id: 'q', state: 'assigned', size_bytes: 5000 }),
    record({ id: 'a', state: 'ready', loaded: true, size_bytes: 100, loaded_mb: 0 }),
    record({ id: 'b', state: 'ready', size_bytes: 200 }),
    record({ id: 'c', state: 'ready', loaded: true, size_bytes: 50, loaded_mb: 700 }),
    record({ id: 'fresh', state: 'downloading' }),
  ];

  it('counts a download with bytes as installed and a queued model not', () => {
    expect(installedCount(models)).toBe(4);
    expect(bytesOnDisk(models, null)).toBe(650);
    expect(bytesOnDisk(models, { disk: { dir: '/m', models_bytes: 9, partial_bytes: 1, budget_bytes: 0, free_bytes: 0 } })).toBe(9);
  });

  it('groups in display order with their sums, list order kept inside', () => {
    expect(
      groupModels(models).map((g) => [g.bucket.id, g.models.map((m) => m.id).join(','), g.bytes, g.loadedMb]),
    ).toEqual([
      ['loaded', 'a,c', 150, 700],
      ['disk', 'b', 200, 0],
      ['downloading', 'dl,fresh', 300, 0],
      ['queued', 'q', 0, 0],
    ]);
  });
});

describe('catalogue', () => {
  it.each([
    ['Qwen3-Coder', 'Qwen'],
    ['gemma-3', 'Gemma'],
    ['LLAMA', 'Llama'],
    ['gpt-oss-20b', 'GPT-OSS'],
    ['mistral', 'Mistral'],
    ['nomic-embed', 'Embeddings'],
    ['DeepSeek', 'Deepseek'],
    ['deepseek-r1', 'Deepseek-r1'],
    ['', 'Other'],
    [undefined, 'Other'],
  ])('family %s is %s', (family, label) => {
    expect(familyLabel(family)).toBe(label);
  });

  const e = (id: string, over: Partial<CatalogEntry> = {}): CatalogEntry => ({
    id,
    family: 'qwen',
    params_b: 1,
    quant: 'Q4',
    size_bytes: 1,
    installed: false,
    ...over,
  });
  const catalog = [
    e('qwen-small', { display_name: 'Qwen Small' }),
    e('gemma-a', { family: 'gemma', display_name: 'Gemma A' }),
    e('got', { installed: true }),
    e('deep', { family: 'DeepSeek', display_name: 'R-one' }),
    e('pulling', { family: 'gemma', state: 'downloading', installed: false }),
    e('no-family', { family: '' }),
  ];

  it('makes chips sorted by character code, All first', () => {
    expect(familyChips(catalog)).toEqual(['All', 'Deepseek', 'Gemma', 'Other', 'Qwen']);
  });

  it.each<[string, string, string, string[]]>([
    ['everything', 'All', '', ['pulling', 'qwen-small', 'gemma-a', 'deep', 'no-family']],
    ['a chip', 'Gemma', '', ['pulling', 'gemma-a']],
    ['search by display name, case and spaces ignored', 'All', '  r-ONE ', ['pulling', 'deep']],
    ['search by family', 'All', 'deepseek', ['pulling', 'deep']],
    ['search by id', 'All', 'small', ['pulling', 'qwen-small']],
    ['chip and search together', 'Qwen', 'gemma', ['pulling']],
    ['a download stays whatever the filter', 'Other', 'zzz', ['pulling']],
  ])('lists %s', (_name, chip, search, ids) => {
    expect(listedEntries(catalog, chip, search).map((x) => x.id)).toEqual(ids);
  });
});
