import { invoke } from './core';

/** Whether the application starts (minimized) when the user logs in. */
export async function isEnabled(): Promise<boolean> {
  return invoke<boolean>('autostart|is_enabled');
}

/** Starts the application minimized at log-in from now on. */
export async function enable(): Promise<void> {
  await invoke('autostart|enable');
}

/** Stops starting the application at log-in. */
export async function disable(): Promise<void> {
  await invoke('autostart|disable');
}
