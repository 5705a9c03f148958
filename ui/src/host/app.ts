import { invoke } from './core';

/** The application's version ("0.2.22"). */
export async function getVersion(): Promise<string> {
  return invoke<string>('app|version');
}
