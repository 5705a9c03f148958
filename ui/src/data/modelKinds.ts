// Sorting models into chat, decision and embedding models, the models Chat and
// Decide may offer, and why the mesh placed a model here.
import type { CatalogEntry, ModelRecord } from './records';

export type ModelKind = 'chat' | 'decision' | 'embedding';

/** The members of a catalogue entry or mesh model that classification reads. */
export interface KindedModel {
  id: string;
  display_name?: string;
  kind?: string;
  decision?: boolean;
  embeddings?: boolean;
}

export function modelKind(model: Omit<KindedModel, 'id'>): ModelKind {
  if (model.kind === 'decision' || model.decision === true) return 'decision';
  if (model.kind === 'embedding' || model.kind === 'embeddings' || model.embeddings === true) return 'embedding';
  return 'chat';
}

export function dedupeMeshModels<T extends KindedModel>(models: T[]): T[] {
  const byName = new Map<string, number>();
  const out: T[] = [];
  for (const m of models) {
    const name = m.display_name || m.id;
    const at = byName.get(name);
    if (at === undefined) {
      byName.set(name, out.length);
      out.push(m);
    } else if (m.id.startsWith('vane/') && !out[at].id.startsWith('vane/')) {
      out[at] = m;
    }
  }
  return out;
}

export function meshModelsOfKind<T extends KindedModel>(models: T[], kind: ModelKind): T[] {
  return dedupeMeshModels(models.filter((m) => modelKind(m) === kind));
}

function catalogById(catalog: CatalogEntry[]): Map<string, CatalogEntry> {
  return new Map(catalog.map((c) => [c.id, c]));
}

export function localChatModels(installed: ModelRecord[], catalog: CatalogEntry[]): ModelRecord[] {
  const byId = catalogById(catalog);
  return installed.filter((m) => {
    const entry = byId.get(m.id);
    return !entry || modelKind(entry) === 'chat';
  });
}

export interface LocalDecisionModel {
  id: string;
  label: string;
  loaded: boolean;
}

export function localDecisionModels(models: ModelRecord[], catalog: CatalogEntry[]): LocalDecisionModel[] {
  const byId = catalogById(catalog);
  const choices: LocalDecisionModel[] = [];
  for (const m of models) {
    if (m.loaded !== true && m.state !== 'ready') continue;
    const entry = byId.get(m.id);
    if (!entry || modelKind(entry) !== 'decision') continue;
    choices.push({ id: m.id, label: entry.display_name || m.id, loaded: m.loaded === true });
  }
  return [...choices.filter((c) => c.loaded), ...choices.filter((c) => !c.loaded)];
}

/**
 * The picker entry of a kept choice that the chosen target's list no longer
 * offers (a mesh model after the API key was removed, a model gone from the
 * daemon): listed on its own, so the picker shows what a run will use. Until
 * the list has answered it is the model alone, not yet known to be missing.
 * Null while the choice is empty or offered.
 */
export function unlistedChoice(model: string, offered: readonly string[], answered = true): string | null {
  if (model === '' || offered.includes(model)) return null;
  return answered ? `${model} · not listed` : model;
}

/**
 * Whether the list a picker offers for its target has answered: the daemon's
 * models and catalogue, or the mesh's models (nothing to wait for without an
 * API key, which lists none).
 */
export function targetListAnswered(
  target: 'local' | 'mesh',
  lists: { models: { isPending: boolean }; catalog: { isPending: boolean }; mesh: { isPending: boolean } },
  meshApiKey: string,
): boolean {
  if (target === 'local') return !lists.models.isPending && !lists.catalog.isPending;
  return meshApiKey === '' || !lists.mesh.isPending;
}

export function knowsDecisionModels(catalog: CatalogEntry[]): boolean {
  return catalog.length === 0 || catalog.some((c) => 'decision' in c);
}

const placements: Record<string, [string, string]> = {
  floor: [
    'placed by the mesh floor',
    'The mesh keeps one copy of each catalog model warm somewhere so a first request is never a cold start; this computer holds this one.',
  ],
  demand: ['requested by customers', 'Customers are requesting this model and the mesh added a replica here.'],
  warm: [
    "warming for a customer's request",
    "A customer's request found no node holding this model; the mesh asked this computer to load it right away.",
  ],
  stage: [
    'staged ahead by the mesh floor',
    'Downloaded ahead of demand by the mesh floor and kept on disk, not loaded, so a later load is quick.',
  ],
};

const placement = (reason: string | null | undefined) =>
  reason && Object.prototype.hasOwnProperty.call(placements, reason) ? placements[reason] : undefined;

export function placementShort(reason: string | null | undefined): string | null {
  return placement(reason)?.[0] ?? null;
}

export function placementLong(reason: string | null | undefined): string | null {
  return placement(reason)?.[1] ?? null;
}
