import { invoke } from './core';

/**
 * Restarts the application from its stable path. Resolves once the host has
 * begun; rejects, with nothing torn down, when the restart cannot happen.
 */
export async function relaunch(): Promise<void> {
  await invoke('process|restart');
}
