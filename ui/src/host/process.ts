import { invoke } from './core';

/** Restarts the application. */
export async function relaunch(): Promise<void> {
  await invoke('process|restart');
}
