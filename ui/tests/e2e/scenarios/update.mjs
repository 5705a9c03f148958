// Browser tests of the update banner and dialog on the application page: the
// banner for each route, dismissing it, an application update's progress, its
// failure and a failed restart, and the first start after an application update. With
// CORVANE_E2E_SHOTS set to a folder, the route scenarios leave screenshots of
// the banner and of its dialog there.
import path from 'node:path';
import { check, connection, hostCalls, sleep, waitFor } from '../lib.mjs';

const marker = 'corvane.update.relaunched';
const newer = { available: true, current: '0.9.10', latest: '0.9.12', url: 'https://git.corvane.example/corvane/vaned/releases/tag/v0.9.12' };
const below = { available: true, below_minimum: true, current: '0.9.10', latest: '0.9.12', minimum: '0.9.11' };
const current = { available: false, current: '0.9.10', latest: '0.9.10' };
const offer = { rid: 3, current_version: '0.2.22', version: '0.2.23', date: null, notes: '' };

function installState(source, bundled = null) {
  const dir = '/home/ada/.corvane/bin';
  return {
    bundled_version: bundled,
    installed: source ? { corv: source === 'brew' ? '/opt/homebrew/bin/corv' : `${dir}/corv`, vaned: null, version: '0.9.10', source } : null,
    plan: 'use-installed',
    install_dir: dir,
    active_corv: `${dir}/corv`,
  };
}

const banner = (page) => page.getByRole('region', { name: 'Update' });
const dialog = (page) => page.getByRole('dialog');
const shots = process.env.CORVANE_E2E_SHOTS;
const shot = (locator, name) => (shots ? locator.screenshot({ path: path.join(shots, `${name}.png`) }) : null);

// Reloads the page as the first start after an update to `version`: the marker
// is in place before the page starts (the one now open may still be taking none).
async function restartAfterUpdate(page, version) {
  await page.addInitScript(
    ([k, v]) => {
      if (sessionStorage.getItem('marked')) return;
      sessionStorage.setItem('marked', '1');
      localStorage.setItem(k, v);
    },
    [marker, version],
  );
  await page.reload();
}

async function textOf(locator) {
  return (await locator.innerText()).replace(/\s+/g, ' ').trim();
}

/** A page whose daemon reports `update` and whose host reports `install`, with the feed's offer or none. */
function world({ update, install, appOffer = null, services = {}, commands = {} }) {
  return {
    page: 'app',
    before({ daemon }) {
      daemon.data.status = { ...daemon.data.status, version: update.current, update };
    },
    commands: {
      daemon_install_state: () => install,
      updater_enabled: () => true,
      ...commands,
    },
    services: { 'updater|check': () => appOffer, ...services },
  };
}

const routes = [
  {
    route: 'app',
    facts: { update: current, install: installState('bundled'), appOffer: offer },
    line: 'Corvane 0.2.23 is available (you have 0.2.22).',
    button: 'Update now',
    dismissible: true,
    title: 'Update Corvane to 0.2.23',
    action: 'Update & restart',
  },
  {
    route: 'brew',
    facts: { update: newer, install: installState('brew', '0.9.12') },
    line: 'vaned 0.9.12 is available (you have 0.9.10).',
    button: 'Update now',
    dismissible: true,
    title: 'Update vaned to 0.9.12',
    action: 'Open release page',
    body: 'brew upgrade --cask corv',
  },
  {
    route: 'bundled',
    facts: { update: newer, install: installState('bundled', '0.9.12') },
    line: 'vaned 0.9.12 is available (you have 0.9.10).',
    button: 'Update now',
    dismissible: true,
    title: 'Update vaned to 0.9.12',
    action: 'Install bundled vaned 0.9.12 & restart',
  },
  {
    route: 'wait',
    facts: { update: below, install: installState('bundled', '0.9.10') },
    line: 'vaned 0.9.10 is below the mesh minimum (0.9.11). The mesh is not sending this node work. The Corvane release that carries a newer daemon is not out yet; the app checks for it every few minutes.',
    button: 'What can I do?',
    dismissible: false,
    title: 'The mesh requires a newer daemon',
    action: 'vaned release page',
    body: 'This version of the app bundles vaned 0.9.10, which is not new enough',
  },
  {
    route: 'release-page',
    facts: { update: newer, install: installState('curl') },
    line: 'vaned 0.9.12 is available (you have 0.9.10).',
    button: 'Update now',
    dismissible: true,
    title: 'Update vaned to 0.9.12',
    action: 'Open release page',
    body: 'Install vaned 0.9.12 from its release page, then run corv up.',
  },
];

export const scenarios = [
  ...routes.map((r) => ({
    name: `update banner: the ${r.route} route and its dialog`,
    ...world(r.facts),
    async run({ page }) {
      await waitFor(`the ${r.route} banner`, async () => (await textOf(banner(page))).startsWith(r.line));
      const dismiss = banner(page).getByRole('button', { name: 'Dismiss until the next version' });
      check((await dismiss.count()) === (r.dismissible ? 1 : 0), `dismiss button on the ${r.route} route`);
      await shot(banner(page), `banner-${r.route}`);

      await banner(page).getByRole('button', { name: r.button }).click();
      await dialog(page).getByRole('heading', { name: r.title }).waitFor();
      await dialog(page).getByRole('button', { name: r.action }).waitFor();
      if (r.body) check((await textOf(dialog(page))).includes(r.body), `the ${r.route} dialog lacks "${r.body}"`);
      await shot(page, `dialog-${r.route}`);

      await dialog(page).getByRole('button', { name: 'Later' }).click();
      await waitFor('the dialog to close', async () => (await dialog(page).count()) === 0);
    },
  })),
  {
    name: 'update banner: dismissed until the offered versions change, across reloads',
    ...world({ update: newer, install: installState('curl') }),
    async run({ page, daemon, host }) {
      await banner(page).getByRole('button', { name: 'Dismiss until the next version' }).click();
      await waitFor('the banner to go', async () => (await banner(page).count()) === 0);

      await page.reload();
      const asked = () => host.commands.filter((c) => c.name === 'daemon_install_state').length;
      const before = asked();
      await waitFor('the install state after the reload', async () => asked() > before);
      await waitFor('the status after the reload', async () => (await hostCalls(page, 'http|fetch')).length > 0);
      await sleep(500);
      check((await banner(page).count()) === 0, 'a dismissed offer came back after a reload');

      // The tray's "Update now" opens the dialog all the same.
      await page.evaluate(() => window.dispatchEvent(new Event('corvane:update-dialog')));
      await dialog(page).getByRole('heading', { name: 'Update vaned to 0.9.12' }).waitFor();
      await dialog(page).getByRole('button', { name: 'Later' }).click();

      daemon.data.status = { ...daemon.data.status, update: { ...newer, latest: '0.9.13' } };
      await waitFor('the next version to show', async () =>
        (await banner(page).count()) === 1 && (await textOf(banner(page))).startsWith('vaned 0.9.13 is available'),
      );
    },
  },
  (() => {
    let fail = null;
    return {
      name: 'update dialog: an application update shows its progress, and a stalled download gives the controls back',
      ...world({
        update: current,
        install: installState('bundled'),
        appOffer: offer,
        services: {
          async 'updater|download_and_install'(args, host) {
            const raise = (e) => host.page.evaluate((p) => window.__shim.hostEvent('updater-download', p), { rid: args.rid, ...e });
            await raise({ event: 'Started', data: { contentLength: 4_194_304 } });
            await raise({ event: 'Progress', data: { chunkLength: 1_048_576 } });
            await new Promise((resolve) => (fail = resolve));
            throw new Error('the download stalled: no data for 30 s');
          },
        },
      }),
      async run({ page }) {
        await banner(page).getByRole('button', { name: 'Update now' }).click();
        await dialog(page).getByRole('button', { name: 'Update & restart' }).click();
        await dialog(page).getByText('Downloading… 25% of 4.0 MB').waitFor();
        check((await page.getByRole('progressbar').getAttribute('aria-valuenow')) === '25', 'the bar is not at 25 %');
        check(await page.evaluate((k) => localStorage.getItem(k), marker) === '0.2.23', 'no relaunch marker during the download');
        check(await dialog(page).getByRole('button', { name: 'Later' }).isDisabled(), '"Later" works during a download');
        check(await dialog(page).getByRole('button', { name: 'Downloading…' }).isDisabled(), 'the update button works during a download');
        await shot(page, 'dialog-app-downloading');
        await page.mouse.click(8, 8); // the backdrop
        await page.keyboard.press('Escape');
        await sleep(200);
        check((await dialog(page).count()) === 1, 'the dialog closed during a download');

        await waitFor('the download to be waiting', async () => fail !== null);
        fail();
        const failed = 'Update failed: the download stalled: no data for 30 s. You can also install 0.2.23 from the release page.';
        await dialog(page).getByText(failed).waitFor();
        await shot(page, 'dialog-app-failed');
        check(await page.evaluate((k) => localStorage.getItem(k), marker) === null, 'the marker outlived the failure');
        check((await page.getByRole('progressbar').count()) === 0, 'the bar stayed after the failure');
        check(!(await dialog(page).getByRole('button', { name: 'Update & restart' }).isDisabled()), 'no second try');
        check(!(await dialog(page).getByRole('button', { name: 'Later' }).isDisabled()), '"Later" stayed off');
        await dialog(page).getByRole('button', { name: 'Release page' }).waitFor();
        check((await hostCalls(page, 'process|restart')).length === 0, 'a failed update restarted');
        await page.mouse.click(8, 8);
        await waitFor('the backdrop to close the dialog', async () => (await dialog(page).count()) === 0);
      },
    };
  })(),
  {
    name: 'update dialog: an update installed whose restart failed says so and keeps the marker',
    ...world({
      update: current,
      install: installState('bundled'),
      appOffer: offer,
      services: {
        'updater|download_and_install': () => null,
        'process|restart': () => {
          throw new Error('the window could not be closed');
        },
      },
    }),
    async run({ page }) {
      await banner(page).getByRole('button', { name: 'Update now' }).click();
      await dialog(page).getByRole('button', { name: 'Update & restart' }).click();
      await dialog(page)
        .getByText('Corvane 0.2.23 is installed; restart Corvane to finish the update (the window could not be closed).')
        .waitFor();
      check((await dialog(page).getByText(/Update failed/).count()) === 0, 'an installed update reads as failed');
      check(await page.evaluate((k) => localStorage.getItem(k), marker) === '0.2.23', 'the marker was dropped');
      await dialog(page).getByRole('button', { name: 'Restart Corvane' }).waitFor();
      check(!(await dialog(page).getByRole('button', { name: 'Later' }).isDisabled()), '"Later" stayed off');
    },
  },
  (() => {
    let finish = null;
    return {
      name: 'update dialog: the first start after an application update installs the shipped daemon once',
      ...world({
        update: current,
        install: installState('bundled', '0.9.12'),
        services: { 'app|version': () => '0.2.23' },
        commands: {
          upgrade_daemon: () =>
            new Promise((resolve) => {
              finish = () => resolve({ ok: true, output: 'daemon started\n', corv: '/home/ada/.corvane/bin/corv', installed: true });
            }),
        },
      }),
      async run({ page, host }) {
        await restartAfterUpdate(page, '0.2.23');
        await dialog(page).getByRole('heading', { name: 'Corvane 0.2.23 is installed' }).waitFor();
        await dialog(page).getByText('Installing vaned 0.9.12 and restarting the daemon…').waitFor();
        check((await dialog(page).getByRole('button', { name: /Install bundled/ }).count()) === 0, 'a button during the automatic upgrade');
        await shot(page, 'dialog-post-update');
        await waitFor('the upgrade to be waiting', async () => finish !== null);
        finish();
        await dialog(page).getByText('Installed and restarted from /home/ada/.corvane/bin/corv.').waitFor();
        await sleep(300);
        const upgrades = host.commands.filter((c) => c.name === 'upgrade_daemon');
        check(upgrades.length === 1, `${upgrades.length} upgrades`);
        check(await page.evaluate((k) => localStorage.getItem(k), marker) === null, 'the marker was not taken');
        await dialog(page).getByRole('button', { name: 'Done' }).click();
        await waitFor('the dialog to close', async () => (await dialog(page).count()) === 0);
      },
    };
  })(),
  {
    name: 'update dialog: the first start after an application update offers to start a daemon that is down',
    ...world({
      update: current,
      install: { ...installState('bundled'), plan: 'use-installed' },
      services: { 'app|version': () => '0.2.23' },
      commands: {
        start_daemon: () => ({ ok: true, output: 'daemon started\n', corv: '/home/ada/.corvane/bin/corv', installed: false }),
      },
    }),
    // A daemon address outside the page's reach: every status request fails.
    conn: { ...connection('t0k3n'), base_url: 'http://127.0.0.1:7778' },
    async run({ page, host }) {
      await restartAfterUpdate(page, '0.2.23');
      await dialog(page).getByRole('heading', { name: 'Corvane 0.2.23 is installed' }).waitFor();
      await dialog(page).getByText('The daemon is not running.').waitFor();
      await dialog(page).getByRole('button', { name: 'Start the daemon' }).click();
      await dialog(page).getByText('Started. Connecting…').waitFor();
      await shot(page, 'dialog-post-update-down');
      check(host.commands.filter((c) => c.name === 'start_daemon').length === 1, 'one start');
      check(host.commands.filter((c) => c.name === 'upgrade_daemon').length === 0, 'an upgrade with nothing newer shipped');
    },
  },
];
