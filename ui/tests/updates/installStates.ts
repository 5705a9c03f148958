// Install states for the update tests: a daemon installed from `source` (none
// when null) at version 0.9.10, and the version of the daemon the app carries.
import type { InstallState } from '../../src/data/records';

export const installDir = '/home/u/.corvane/bin';

export function installState(source: string | null, bundled: string | null = null): InstallState {
  return {
    bundled_version: bundled,
    installed: source ? { corv: `${installDir}/corv`, vaned: `${installDir}/vaned`, version: '0.9.10', source } : null,
    plan: 'use-installed',
    install_dir: installDir,
    active_corv: `${installDir}/corv`,
  };
}
