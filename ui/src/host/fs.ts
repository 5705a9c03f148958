import { invoke } from './core';

/**
 * Whether a regular file stands at the path. The host answers only for the
 * paths its file scope admits (the assistants' configuration files) and
 * refuses a folder, a FIFO or a device at the path.
 */
export async function exists(path: string): Promise<boolean> {
  return invoke<boolean>('fs|exists', { path });
}

/** The file's text as UTF-8: a leading byte-order mark dropped, invalid bytes replaced. */
export async function readTextFile(path: string): Promise<string> {
  return invoke<string>('fs|read_text_file', { path });
}
