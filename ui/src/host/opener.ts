import { invoke } from './core';

/** Opens a URL (http, https, mailto, tel) in the user's default program. */
export async function openUrl(url: string): Promise<void> {
  await invoke('opener|open_url', { url });
}

/** Opens a file or folder the host allows with its default program. */
export async function openPath(path: string): Promise<void> {
  await invoke('opener|open_path', { path });
}

/** Shows the item in the file manager without opening it. */
export async function revealItemInDir(path: string): Promise<void> {
  await invoke('opener|reveal_item_in_dir', { path });
}
