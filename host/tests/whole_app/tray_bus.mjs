// A desktop's tray for whole-app tests: a private session bus with a
// StatusNotifierWatcher and a tray host announced to it, so that Qt exports the
// icon and its menu over D-Bus, where tray_probe.py reads and clicks them; the
// probe also stands in for the notification server. Launch the application with
// `env: { DBUS_SESSION_BUS_ADDRESS: bus.address }`.
import { execFile, spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { waitFor } from './harness.mjs';

const probePath = join(dirname(fileURLToPath(import.meta.url)), 'tray_probe.py');
const python = '/usr/bin/python3';

// A dbusmenu label as a tray shows it: "__" is one underscore, any other
// underscore only marks the access key that follows it.
export const shown = (label) => (label ?? '').replace(/__|_/g, (m) => (m === '__' ? '_' : ''));

// The menu's entries, submenus flattened, as {id, label (as shown), enabled}.
export function entries(node) {
  const out = [];
  for (const child of node?.children ?? []) {
    if (child.type !== 'separator') out.push({ id: child.id, label: shown(child.label), enabled: child.enabled !== false });
    out.push(...entries(child));
  }
  return out;
}

// The daemon's limits with serving kept to a nightly schedule, which the
// tray's pause and resume change and restore.
export const scheduled = {
  serve_policy: 'scheduled',
  idle_after_seconds: 300,
  yield_grace_seconds: 2,
  serve_on_battery: false,
  max_temp_celsius: 90,
  schedule: ['22:00-07:00'],
};

export async function startTrayBus() {
  const procs = [];
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  procs.push(daemon);
  const address = await new Promise((resolve, reject) => {
    createInterface({ input: daemon.stdout }).once('line', (l) => resolve(l.trim()));
    daemon.on('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  const probe = (...args) =>
    new Promise((resolve, reject) => {
      execFile(python, [probePath, ...args], { env, timeout: 10000 }, (err, stdout, stderr) => {
        if (err) reject(new Error(`tray_probe ${args.join(' ')}: ${stderr.trim() || err.message}`));
        else resolve(stdout);
      });
    });

  procs.push(spawn('status-notifier-watcher', [], { env, stdio: 'ignore' }));
  await waitFor(() => probe('register-host').then(() => true), { what: 'the status notifier watcher' });

  const notifications = [];
  const server = spawn(python, [probePath, 'notifications'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  procs.push(server);
  await new Promise((resolve) => {
    createInterface({ input: server.stdout }).on('line', (line) => {
      const msg = JSON.parse(line);
      if (msg.ready) resolve();
      else notifications.push(msg);
    });
  });

  const bus = {
    address,
    notifications,
    snapshot: async () => JSON.parse(await probe('snapshot')),
    click: (id) => probe('click', String(id)),
    stop: () => procs.reverse().forEach((p) => p.kill('SIGTERM')),
    // The menu's entries as a tray shows them.
    menu: async () => entries((await bus.snapshot()).menu),
    // Waits until the menu holds an entry with this label, and gives it.
    entryLabelled: async (label, { enabled, timeout = 30000 } = {}) => {
      let seen = [];
      try {
        return await waitFor(
          async () => {
            seen = await bus.menu();
            return seen.find((e) => e.label === label && (enabled === undefined || e.enabled === enabled));
          },
          { timeout, interval: 300, what: `the tray entry "${label}"` },
        );
      } catch (e) {
        throw new Error(`${e.message}; the menu: ${JSON.stringify(seen.map((x) => x.label))}`);
      }
    },
  };
  return bus;
}

// Clicks the enabled entry labelled `label` once the menu has settled. The page
// sends the tray a new menu at most once a second; the host keeps the entries'
// ids while only texts change, and builds the menu anew, with new ids, when
// entries come or go, so a click on an entry read just before that is lost:
// the entry must keep its id across two readings more than a second apart.
export async function clickSettled(bus, label, { timeout = 30000 } = {}) {
  const end = Date.now() + timeout;
  let entry = await bus.entryLabelled(label, { enabled: true, timeout });
  for (;;) {
    await new Promise((r) => setTimeout(r, 1200));
    const again = await bus.entryLabelled(label, { enabled: true, timeout: Math.max(1000, end - Date.now()) });
    if (again.id === entry.id) break;
    if (Date.now() > end) throw new Error(`the tray menu did not settle on "${label}"`);
    entry = again;
  }
  await bus.click(entry.id);
}

// Quits the application with the tray's "Quit Corvane" and gives its exit code.
export async function quitFromTray(bus, app, { timeout = 30000 } = {}) {
  await clickSettled(bus, 'Quit Corvane');
  const exit = await waitFor(() => app.proc.exitCode !== null && { code: app.proc.exitCode }, {
    timeout,
    what: 'the application to quit',
  });
  return exit.code;
}
