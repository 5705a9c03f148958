// How catalogue models fit this machine's memory, and the small chat models
// offered to a new user. Memory is counted in MB (1,024 × 1,024 bytes).
import { finiteOrZero } from '../data/format';
import { modelKind } from '../data/modelKinds';
import type { CatalogEntry, Hardware } from '../data/records';
import type { Tone } from '../data/texts';

/** A need above this share of the available memory may be tight. */
export const fitCaution = 0.6;
/** A fit is tight only when it also leaves less than this much memory. */
export const fitHeadroomMb = 65_536;
/** A suggested first model needs at most this share of the available memory. */
export const suggestShare = 0.25;
export const suggestionCount = 3;

const bytesPerMb = 1024 * 1024;

export type Fit = 'fits' | 'tight' | 'no';

type FitEntry = Pick<CatalogEntry, 'min_ram_mb' | 'min_vram_mb'>;
type FitHardware = Pick<Hardware, 'ram_mb' | 'gpus'>;

/** The memory a model can use: unified memory, the first GPU's VRAM, or RAM without a GPU. */
export function availableMemory(hardware: FitHardware): number {
  const gpu = hardware.gpus?.[0];
  if (!gpu || gpu.unified_memory) return finiteOrZero(hardware.ram_mb);
  return finiteOrZero(gpu.vram_mb);
}

export function modelFit(entry: FitEntry, hardware: FitHardware | null | undefined): Fit {
  if (!hardware) return 'fits';
  const ram = finiteOrZero(hardware.ram_mb);
  const needRam = finiteOrZero(entry.min_ram_mb);
  const needVram = finiteOrZero(entry.min_vram_mb);
  const gpu = hardware.gpus?.[0];

  const ramMet = needRam <= 0 || ram >= needRam;
  const vramMet = needVram <= 0 || (!!gpu && (gpu.unified_memory ? ram : finiteOrZero(gpu.vram_mb)) >= needVram);
  if (!ramMet || !vramMet) return 'no';

  const avail = availableMemory(hardware);
  const need = Math.max(needRam, needVram);
  return need > fitCaution * avail && avail - need < fitHeadroomMb ? 'tight' : 'fits';
}

export const fitBadges: Record<Fit, { label: string; tone: Tone }> = {
  fits: { label: 'fits', tone: 'good' },
  tight: { label: 'tight', tone: 'warn' },
  no: { label: 'too big', tone: 'bad' },
};

/**
 * Up to `count` small chat models, smallest file first, that are neither
 * installed nor downloading nor of the largest payout class. With known
 * hardware each needs at most a quarter of the available memory. Entries
 * without a size come last.
 */
export function suggestFirstModels<T extends CatalogEntry>(
  catalog: T[],
  hardware: FitHardware | null | undefined,
  count = suggestionCount,
): T[] {
  const mem = hardware ? availableMemory(hardware) : 0;
  const size = (e: T) => (typeof e.size_bytes === 'number' && e.size_bytes > 0 ? e.size_bytes : Infinity);
  const need = (e: T) =>
    Math.max(finiteOrZero(e.min_ram_mb), finiteOrZero(e.min_vram_mb), finiteOrZero(e.size_bytes) / bytesPerMb);
  return catalog
    .filter((e) => e.installed !== true && e.state !== 'downloading' && modelKind(e) === 'chat')
    .filter((e) => e.payout_class !== 'xl')
    .filter((e) => mem <= 0 || need(e) <= suggestShare * mem)
    .map((e, i) => ({ e, i }))
    .sort((a, b) => size(a.e) - size(b.e) || a.i - b.i)
    .slice(0, Math.max(0, count))
    .map((x) => x.e);
}
