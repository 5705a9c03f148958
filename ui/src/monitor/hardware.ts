// The Home screen's hardware rows and the summary its menu copies.
import { finiteOrZero, knownParts } from '../data/format';
import { mbToGb } from '../data/limits';
import type { Gpu, Hardware, NodeStatus } from '../data/records';

export function firstGpu(hw: Hardware): Gpu | null {
  return Array.isArray(hw.gpus) && hw.gpus.length > 0 ? hw.gpus[0] : null;
}

// Each row shows what the daemon told of it, and "—" when it told nothing.
const machine = (hw: Hardware) =>
  knownParts([hw.cpu_model, typeof hw.cpu_cores === 'number' && `${hw.cpu_cores} cores`], ' · ') || '—';
const memory = (hw: Hardware) =>
  typeof hw.ram_mb === 'number' ? `${mbToGb(hw.ram_mb)} GB${firstGpu(hw)?.unified_memory ? ' unified' : ''}` : '—';
const os = (hw: Hardware) => knownParts([hw.os, hw.arch], '/') || '—';
const gpuName = (gpu: Gpu) => knownParts([gpu.model, gpu.accel && `(${gpu.accel})`], ' ');
const vram = (gpu: Gpu) => !gpu.unified_memory && typeof gpu.vram_mb === 'number' && `${mbToGb(gpu.vram_mb)} GB VRAM`;

export function hardwareRows(
  hw: Hardware,
  status: Pick<NodeStatus, 'temp_celsius' | 'on_battery'>,
): { k: string; v: string }[] {
  const gpu = firstGpu(hw);
  const accelerator = gpu
    ? knownParts([gpuName(gpu), vram(gpu)], ', ') || '—'
    : 'none detected — CPU serving';
  const rows = [
    { k: 'Machine', v: machine(hw) },
    { k: 'Memory', v: memory(hw) },
    { k: 'Accelerator', v: accelerator },
    { k: 'OS', v: os(hw) },
  ];
  const temp = finiteOrZero(status.temp_celsius);
  if (temp > 0) rows.push({ k: 'Temperature', v: `${Math.round(temp)} °C` });
  if (status.on_battery === true) rows.push({ k: 'Power', v: 'on battery' });
  return rows;
}

export function hardwareSummary(hw: Hardware): string {
  const gpu = firstGpu(hw);
  return [
    `Machine: ${machine(hw)}`,
    `Memory: ${memory(hw)}`,
    `Accelerator: ${gpu ? gpuName(gpu) || '—' : 'none'}`,
    `OS: ${os(hw)}`,
  ].join('\n');
}
