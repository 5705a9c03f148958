// Showing the daemon's files and folders in the system's file manager.
import * as hostOpener from '../host/opener';

export interface Opener {
  openPath(path: string): Promise<void>;
  revealItemInDir(path: string): Promise<void>;
}

/** Shows the file selected in its folder; a failure is raised to the caller. */
export async function revealPath(path: string, opener: Opener = hostOpener): Promise<void> {
  await opener.revealItemInDir(path);
}

/** Opens the folder with the system's handler, else reveals it; the fallback's failure is raised. */
export async function openFolder(path: string, opener: Opener = hostOpener): Promise<void> {
  try {
    await opener.openPath(path);
  } catch {
    await revealPath(path, opener);
  }
}
