import { describe, expect, it } from 'vitest';
import type { CatalogEntry, Hardware } from '../../src/data/records';
import { availableMemory, modelFit, suggestFirstModels } from '../../src/models/modelFit';

const GB = 1024 ** 3;
const hw = (ram_mb: number, gpu?: { unified_memory: boolean; vram_mb: number }): Hardware => ({
  cpu_model: 'cpu',
  cpu_cores: 8,
  ram_mb,
  os: 'linux',
  arch: 'x86_64',
  gpus: gpu ? [{ model: 'g', accel: 'cuda', ...gpu }, { model: 'big', accel: 'cuda', unified_memory: false, vram_mb: 999_999 }] : [],
});
const entry = (over: Partial<CatalogEntry>): CatalogEntry => ({
  id: over.id ?? 'e',
  family: 'qwen',
  params_b: 1,
  quant: 'Q4_K_M',
  size_bytes: GB,
  installed: false,
  ...over,
});

const noGpu = hw(131_072);
const unified32 = hw(32_768, { unified_memory: true, vram_mb: 0 });
const discrete24 = hw(65_536, { unified_memory: false, vram_mb: 24_576 });
const smallVram = hw(65_536, { unified_memory: false, vram_mb: 4_096 });

describe('modelFit', () => {
  it.each<[string, Hardware | undefined, Partial<CatalogEntry>, string]>([
    ['no status yet', undefined, { min_ram_mb: 10 ** 9 }, 'fits'],
    ['no GPU, any VRAM need', noGpu, { min_vram_mb: 1 }, 'no'],
    ['no GPU, RAM need met', noGpu, { min_ram_mb: 8_192 }, 'fits'],
    ['no GPU, RAM need over 60% with little left', noGpu, { min_ram_mb: 100_000 }, 'tight'],
    ['no requirements at all', smallVram, {}, 'fits'],
    ['RAM need not met', unified32, { min_ram_mb: 40_000 }, 'no'],
    ['unified memory: VRAM need compared with RAM', unified32, { min_vram_mb: 24_000 }, 'tight'],
    ['unified memory: small need fits', unified32, { min_vram_mb: 16_000 }, 'fits'],
    ['discrete: larger need compared with VRAM', discrete24, { min_ram_mb: 16_384, min_vram_mb: 12_288 }, 'tight'],
    ['discrete: only the first GPU counts', discrete24, { min_vram_mb: 30_000 }, 'no'],
    ['small VRAM: need above it', smallVram, { min_vram_mb: 6_144 }, 'no'],
    ['small VRAM: need at exactly the VRAM', smallVram, { min_vram_mb: 4_096 }, 'tight'],
    ['262,144 MB unified: 157,286 MB leaves room', hw(262_144, { unified_memory: true, vram_mb: 0 }), { min_vram_mb: 157_286 }, 'fits'],
    ['196,608 MB unified: 153,600 MB leaves too little', hw(196_608, { unified_memory: true, vram_mb: 0 }), { min_ram_mb: 153_600 }, 'tight'],
  ])('%s', (_name, hardware, over, want) => {
    expect(modelFit(entry(over), hardware)).toBe(want);
  });

  it('takes the available memory from the first GPU', () => {
    expect([noGpu, unified32, discrete24].map(availableMemory)).toEqual([131_072, 32_768, 24_576]);
  });
});

describe('suggestFirstModels', () => {
  const catalog = [
    entry({ id: 'big-chat', size_bytes: 20 * GB }),
    entry({ id: 'mid-chat', size_bytes: 3 * GB }),
    entry({ id: 'chat-4.5', size_bytes: 4.5 * GB, min_ram_mb: 2_000 }),
    entry({ id: 'tiny-chat', size_bytes: 0.5 * GB }),
    entry({ id: 'installed', size_bytes: 0.1 * GB, installed: true }),
    entry({ id: 'downloading', size_bytes: 0.1 * GB, state: 'downloading' }),
    entry({ id: 'decision', size_bytes: 0.1 * GB, decision: true }),
    entry({ id: 'embedding', size_bytes: 0.1 * GB, kind: 'embedding' }),
    entry({ id: 'xl', size_bytes: 0.1 * GB, payout_class: 'xl' }),
    entry({ id: 'unsized', size_bytes: undefined as unknown as number }),
    entry({ id: 'small-chat', size_bytes: 1 * GB, min_ram_mb: 3_000 }),
    entry({ id: 'needs-vram', size_bytes: 1 * GB, min_vram_mb: 8_000 }),
  ];

  it('without hardware: the smallest chat models, whatever they need', () => {
    expect(suggestFirstModels(catalog, undefined).map((e) => e.id)).toEqual(['tiny-chat', 'small-chat', 'needs-vram']);
    expect(suggestFirstModels(catalog, undefined, 20).map((e) => e.id)).toEqual([
      'tiny-chat',
      'small-chat',
      'needs-vram',
      'mid-chat',
      'chat-4.5',
      'big-chat',
      'unsized',
    ]);
  });

  it('on 16,384 MB keeps what needs at most 4,096 MB, the file size included', () => {
    expect(suggestFirstModels(catalog, hw(16_384), 10).map((e) => e.id)).toEqual([
      'tiny-chat',
      'small-chat',
      'mid-chat',
      'unsized',
    ]);
  });

  it('measures against the VRAM of a discrete GPU', () => {
    expect(suggestFirstModels(catalog, smallVram, 10).map((e) => e.id)).toEqual(['tiny-chat', 'unsized']);
  });
});
