import { invoke } from './core';

export type MenuItem =
  | { kind?: 'item'; id: string; text: string; enabled?: boolean; accelerator?: string }
  | { kind: 'separator' };

/** Shows a native context menu at the pointer; resolves with the chosen item's id, or null when dismissed. */
export async function popupMenu(items: MenuItem[]): Promise<string | null> {
  const rid = await invoke<number>('menu|new', { items });
  return invoke<string | null>('menu|popup', { rid });
}
