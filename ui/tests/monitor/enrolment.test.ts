import { describe, expect, it } from 'vitest';
import { certificateText, isEnrolled, isMeshCapable } from '../../src/monitor/enrolment';
import { hardwareRows, hardwareSummary } from '../../src/monitor/hardware';
import type { Hardware } from '../../src/data/records';

const now = Date.parse('2026-03-01T12:00:00Z');
const hour = 3_600_000;

describe('enrolment facts', () => {
  it.each([
    [null, false, false],
    [{ standalone: false }, true, true],
    [{ standalone: true }, false, false],
    [{ standalone: false, enrolled: false }, false, true],
    [{ standalone: true, enrolled: true }, true, false],
  ])('%j: enrolled %s, mesh-capable %s', (status, enrolled, capable) => {
    expect(isEnrolled(status)).toBe(enrolled);
    expect(isMeshCapable(status)).toBe(capable);
  });

  it.each([
    ['36 hours ahead', new Date(now + 36 * hour).toISOString(), 'renews 3/3/2026 (1d)'],
    ['just ahead', new Date(now + 1000).toISOString(), 'renews 3/1/2026 (0d)'],
    ['an hour past', new Date(now - hour).toISOString(), 'expired — re-enroll'],
    ['empty', '', null],
    ['blank', '  ', null],
    ['no time', 'next month', null],
    ['absent', undefined, null],
    ['not text', 1234, null],
  ])('certificate expiry %s', (_name, expiry, want) => {
    expect(certificateText(expiry, now, 'en-US')).toBe(want);
  });
});

describe('hardware rows', () => {
  const hw: Hardware = { cpu_model: 'Ryzen 9', cpu_cores: 16, ram_mb: 65_000, os: 'linux', arch: 'amd64' };
  const calm = { temp_celsius: 0, on_battery: false };

  it('reads a dedicated GPU with its VRAM, a unified one without, and none', () => {
    const dedicated = { ...hw, gpus: [{ model: 'RTX 4090', accel: 'cuda', unified_memory: false, vram_mb: 24_564 }, { model: 'second', accel: 'cuda', unified_memory: false, vram_mb: 1 }] };
    expect(hardwareRows(dedicated, calm)).toEqual([
      { k: 'Machine', v: 'Ryzen 9 · 16 cores' },
      { k: 'Memory', v: '63 GB' },
      { k: 'Accelerator', v: 'RTX 4090 (cuda), 24 GB VRAM' },
      { k: 'OS', v: 'linux/amd64' },
    ]);
    const unified = { ...hw, gpus: [{ model: 'M3 Max', accel: 'metal', unified_memory: true, vram_mb: 0 }] };
    expect(hardwareRows(unified, calm).slice(1, 3).map((r) => r.v)).toEqual(['63 GB unified', 'M3 Max (metal)']);
    expect(hardwareRows(hw, calm)[2].v).toBe('none detected — CPU serving');
  });

  it.each<[string, Partial<Hardware>, string[], string]>([
    ['nothing but the processor', { cpu_model: 'Odd CPU' }, ['Odd CPU', '—', 'none detected — CPU serving', '—'], 'none'],
    ['the cores, os and a GPU without name', { cpu_cores: 8, os: 'linux', gpus: [{ accel: 'cuda', vram_mb: 8192 } as never] }, ['8 cores', '—', '(cuda), 8 GB VRAM', 'linux'], '(cuda)'],
    ['a GPU that tells nothing', { arch: 'arm64', ram_mb: 16_384, gpus: [{} as never] }, ['—', '16 GB', '—', 'arm64'], '—'],
  ])('shows what is known of %s and "—" for the rest', (_name, partial, rows, accelerator) => {
    const odd = partial as Hardware;
    expect(hardwareRows(odd, calm).map((r) => r.v)).toEqual(rows);
    expect(hardwareSummary(odd).split('\n')).toEqual([`Machine: ${rows[0]}`, `Memory: ${rows[1]}`, `Accelerator: ${accelerator}`, `OS: ${rows[3]}`]);
  });

  it('adds temperature and power only when there is something to say', () => {
    expect(hardwareRows(hw, { temp_celsius: 71.6, on_battery: true }).slice(4)).toEqual([
      { k: 'Temperature', v: '72 °C' },
      { k: 'Power', v: 'on battery' },
    ]);
  });

  it('summarises four lines for the clipboard, without VRAM', () => {
    const gpu = { ...hw, gpus: [{ model: 'RTX 4090', accel: 'cuda', unified_memory: false, vram_mb: 24_564 }] };
    expect(hardwareSummary(gpu)).toBe('Machine: Ryzen 9 · 16 cores\nMemory: 63 GB\nAccelerator: RTX 4090 (cuda)\nOS: linux/amd64');
    expect(hardwareSummary(hw).split('\n')[2]).toBe('Accelerator: none');
  });
});
