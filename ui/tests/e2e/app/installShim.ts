import { installBrowserShim, type BrowserShim } from '../../../src/host/shim';

type Answer = { ok: true; value: unknown } | { ok: false; error: string };

declare global {
  interface Window {
    __hostCommand?: (name: string, args: unknown) => Promise<Answer>;
    __menuPick?: string | null;
    __shim?: BrowserShim;
    /** Service commands the test answers itself. */
    __hostServices?: string[];
  }
}

const commandNames = [
  'tray_apply', 'find_daemon', 'show_window', 'mcp_clients', 'start_daemon', 'upgrade_daemon',
  'restart_daemon', 'daemon_service', 'take_deep_link', 'node_connection', 'updater_enabled',
  'read_daemon_config', 'connect_mcp_client', 'daemon_config_mtime', 'get_start_minimized',
  'set_start_minimized', 'daemon_install_state',
];

const toTest = (name: string) => async (args: unknown) => {
  if (!window.__hostCommand) throw new Error(`command ${name} not found`);
  const answer = await window.__hostCommand(name, args);
  if (!answer.ok) throw new Error(answer.error);
  return answer.value;
};

window.__shim = installBrowserShim({
  commands: Object.fromEntries(commandNames.map((name) => [name, toTest(name)])),
  services: Object.fromEntries((window.__hostServices ?? []).map((name) => [name, toTest(name)])),
  popup: (items) => {
    const want = window.__menuPick;
    window.__menuPick = null;
    const item = (items as { id?: string; text?: string; enabled?: boolean }[]).find(
      (i) => want != null && i.text === want && i.enabled !== false,
    );
    return item?.id ?? null;
  },
});
