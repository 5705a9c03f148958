import { invoke } from './core';

/** Moves the window with the pointer while the primary button stays down. */
export async function startDragging(): Promise<void> {
  await invoke('window|start_dragging');
}

/** Maximizes the window, or restores it when maximized. */
export async function toggleMaximize(): Promise<void> {
  await invoke('window|internal_toggle_maximize');
}
