// The daemon's limits the settings tests serve: the fixed fields of an older
// daemon, and a short settings list of a newer one (policy, idle time,
// schedule, a memory budget and a setting that applies at the next start).
export const fixedLimits = {
  serve_policy: 'idle-only',
  idle_after_seconds: 300,
  yield_grace_seconds: 2,
  serve_on_battery: false,
  max_temp_celsius: 90,
  schedule: [],
  mesh_managed: true,
  max_disk_mb: 0,
  retention_days: 30,
  max_ram_mb: 0,
  idle_unload_seconds: 600,
};

const gpuLayers = {
  key: 'gpu_layers',
  config_key: 'runtime.gpu_layers',
  title: 'GPU layers',
  tier: 'common',
  type: 'integer',
  apply: 'restart',
  configured: 80,
  effective: 80,
};

export const settingsSchema = [
  { key: 'serve_policy', config_key: 'governor.serve_policy', tier: 'common', type: 'enum', options: ['idle-only', 'always', 'scheduled'], configured: 'idle-only' },
  { key: 'idle_after_seconds', config_key: 'governor.idle_after_seconds', title: 'Idle after', tier: 'common', type: 'integer', unit: 'seconds', min: 5, configured: 300 },
  { key: 'schedule', config_key: 'governor.schedule', tier: 'common', type: 'string_list', configured: [] },
  { key: 'max_ram_mb', config_key: 'budget.max_ram_mb', title: 'Memory budget', tier: 'common', type: 'integer', unit: 'MB', zero_means: 'auto', configured: 0, effective: 8192 },
  gpuLayers,
];

/** The fixed fields with a settings list. */
export const withSchema = (settings) => ({ ...fixedLimits, settings });
