import { describe, expect, it } from 'vitest';
import type { CatalogEntry, ModelRecord } from '../../src/data/records';
import {
  dedupeMeshModels,
  knowsDecisionModels,
  localChatModels,
  localDecisionModels,
  meshModelsOfKind,
  modelKind,
  placementLong,
  placementShort,
} from '../../src/data/modelKinds';

const entry = (id: string, over: Partial<CatalogEntry> = {}) =>
  ({ id, family: 'f', params_b: 1, quant: 'q4', size_bytes: 1, installed: true, ...over }) as CatalogEntry;
const model = (id: string, over: Partial<ModelRecord> = {}) =>
  ({ id, state: 'ready', loaded: false, default: false, pinned: false, origin: 'user', ...over }) as ModelRecord;

describe('model classification', () => {
  it('tests decision first, then embedding, else chat', () => {
    expect(modelKind({ kind: 'embedding', decision: true })).toBe('decision');
    expect(modelKind({ kind: 'embeddings' })).toBe('embedding');
    expect(modelKind({ embeddings: true })).toBe('embedding');
    expect(modelKind({})).toBe('chat');
  });

  it('keeps one mesh model per name, preferring the vane/ id in the first place', () => {
    const a = { id: 'x/llama', display_name: 'Llama' };
    const b = { id: 'vane/llama', display_name: 'Llama' };
    const c = { id: 'vane/llama-2', display_name: 'Llama' };
    const other = { id: 'q', display_name: '' };
    expect(dedupeMeshModels([a, other, b])).toEqual([b, other]);
    expect(dedupeMeshModels([b, a])).toEqual([b]);
    expect(dedupeMeshModels([b, c])).toEqual([b]);
    expect(meshModelsOfKind([a, { id: 'd', kind: 'decision' }], 'decision')).toEqual([{ id: 'd', kind: 'decision' }]);
  });

  it('offers chat the installed chat models and models the catalogue lacks', () => {
    const catalog = [entry('chat'), entry('dec', { decision: true })];
    expect(localChatModels([model('chat'), model('dec'), model('unknown')], catalog).map((m) => m.id)).toEqual(['chat', 'unknown']);
  });

  it('offers Decide its loaded or ready decision models, loaded first', () => {
    const catalog = [entry('d1', { decision: true, display_name: 'Judge' }), entry('d2', { kind: 'decision' }), entry('d3', { decision: true }), entry('c')];
    const models = [model('d1'), model('d2', { loaded: true }), model('d3', { state: 'downloading' }), model('c', { loaded: true }), model('gone', { loaded: true })];
    expect(localDecisionModels(models, catalog)).toEqual([
      { id: 'd2', label: 'd2', loaded: true },
      { id: 'd1', label: 'Judge', loaded: false },
    ]);
  });

  it('trusts a catalogue that marks decision models', () => {
    expect(knowsDecisionModels([])).toBe(true);
    expect(knowsDecisionModels([entry('a')])).toBe(false);
    expect(knowsDecisionModels([entry('a'), entry('b', { decision: false })])).toBe(true);
  });

  it('explains placements', () => {
    expect(placementShort('warm')).toBe("warming for a customer's request");
    expect(placementLong('demand')).toBe('Customers are requesting this model and the mesh added a replica here.');
    expect(placementShort('toString')).toBeNull();
    expect(placementLong(undefined)).toBeNull();
  });
});
