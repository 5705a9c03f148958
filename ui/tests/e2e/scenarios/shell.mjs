// Browser tests of the application frame: native menus, the built-in menu on
// selected text, pause and resume from the sidebar, and enrolment links.
import { oddAnswers } from '../fake-daemon.mjs';
import { check, hostCalls, sleep, waitFor } from '../lib.mjs';

const sidebar = '.sidebar-surface';
const footer = `${sidebar} > div:last-child`;
const navEntry = (label) => `${sidebar} nav button:has-text("${label}")`;
const mainText = (page) => page.locator('main').textContent();

// The native menus the page popped, each as lines "text [accelerator]", "-" for a separator.
async function menus(page) {
  const made = await hostCalls(page, 'menu|new');
  return made.map((args) =>
    args.items.map((i) =>
      i.kind === 'separator'
        ? '-'
        : `${i.text}${i.enabled === false ? ' (disabled)' : ''}${i.accelerator ? ` [${i.accelerator}]` : ''}`,
    ),
  );
}

async function rightClick(page, selector, pick = null) {
  await page.evaluate((p) => (window.__menuPick = p), pick);
  const before = (await menus(page)).length;
  await page.click(selector, { button: 'right' });
  return waitFor(`a menu from ${selector}`, async () => {
    const all = await menus(page);
    return all.length > before && all[all.length - 1];
  });
}

// Records, after every other listener, whether right clicks were left to the built-in menu.
const watchRightClicks = (page) =>
  page.evaluate(() => {
    window.__builtInMenu = [];
    window.addEventListener('contextmenu', (e) => window.__builtInMenu.push(!e.defaultPrevented));
  });

// Collects what the page's own "tray-action" listeners receive.
const recordTrayActions = (page) =>
  page.evaluate(() => {
    window.__trayActions = [];
    window.__shim.transport.subscribe((name, payload) => {
      if (name === 'tray-action') window.__trayActions.push(JSON.parse(payload));
    });
  });

const onHome = async (page) => (await page.locator('main .home-page').count()) === 1;
const codeField = (page) => page.locator('main input[placeholder="claim / invite code"]');
// Home with its enrolment card holding the code of an invite.
const shownOnHome = (page, code) =>
  waitFor(`Home showing the code ${code}`, async () => (await onHome(page)) && (await codeField(page).count()) === 1 && (await codeField(page).inputValue()) === code);
// Home with no invite: the enrolled node's card keeps its form closed.
const homeWithoutInvite = async (page) =>
  (await onHome(page)) && (await page.locator('main').getByText('re-enroll with a new code →').count()) === 1 && (await codeField(page).count()) === 0;

export const scenarios = [
  {
    name: 'the frame shows the node state and its native menus carry shortcuts',
    page: 'app',
    async run({ page }) {
      await page.locator(footer).getByText('Serving').waitFor();
      check(await onHome(page), 'the frame does not start on Home');
      check(await page.locator(`${sidebar} [data-drag-region]`).count() === 1, 'no drag strip in the sidebar');
      check(await page.locator(footer).getByText('0.0 tok/s · 0 in flight').count() === 1, 'no rate line');

      check((await rightClick(page, navEntry('Activity'))).join('|') === 'Open Activity [CmdOrCtrl+6]', 'Activity entry menu');
      check((await rightClick(page, navEntry('Settings'))).join('|') === 'Open Settings [CmdOrCtrl+,]', 'Settings entry menu');
      await rightClick(page, navEntry('Models'), 'Open Models');
      await waitFor('the Models screen', async () => (await mainText(page)).startsWith('Models'));

      const footerMenu = await waitFor('the limits to be known', async () => {
        const items = await rightClick(page, footer);
        return !items[0].includes('disabled') && items;
      });
      check(footerMenu.join('|') === 'Pause Serving|-|Open Activity|Open Settings', `footer menu: ${footerMenu}`);
      await rightClick(page, footer, 'Open Settings');
      await waitFor('the Settings screen', async () => (await mainText(page)).startsWith('Settings'));
    },
  },
  {
    name: 'a right click where no screen offers a menu shows none, selected text keeps the built-in one',
    page: 'app',
    async run({ page }) {
      await page.locator(footer).getByText('Serving').waitFor();
      await watchRightClicks(page);
      // Home's statistic tiles offer no menu.
      await page.locator('main').getByText('Throughput').click({ button: 'right' });
      await page.evaluate(() => window.dispatchEvent(new Event('corvane:about')));
      const version = page.getByText('vaned 0.9.10');
      await version.waitFor();
      await version.selectText();
      await page.click('text=vaned 0.9.10', { button: 'right' });
      // A screen element with a menu also leaves it to the built-in one while text is selected.
      await page.evaluate(() =>
        document.querySelector('.sidebar-surface nav button').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })),
      );
      const seen = await page.evaluate(() => window.__builtInMenu);
      check(JSON.stringify(seen) === JSON.stringify([false, true, true]), `built-in menu left alone: ${seen}`);
      check((await menus(page)).length === 0, 'a native menu showed over selected text');
    },
  },
  {
    name: 'pause and resume from the footer reach the tray action listeners',
    page: 'app',
    async run({ page, daemon }) {
      await recordTrayActions(page);
      await page.locator(footer).getByText('Serving').waitFor();
      await waitFor('Pause Serving', async () => (await rightClick(page, footer, 'Pause Serving'))[0] === 'Pause Serving');
      await waitFor('the pause action', async () => (await page.evaluate(() => window.__trayActions)).join() === 'pause');

      daemon.data.limits = { ...daemon.data.limits, serve_policy: 'scheduled', schedule: [] };
      await page.reload();
      await recordTrayActions(page);
      await page.locator(footer).getByText('Serving').waitFor();
      await waitFor('Resume Serving', async () => (await rightClick(page, footer, 'Resume Serving'))[0] === 'Resume Serving');
      await waitFor('the resume action', async () => (await page.evaluate(() => window.__trayActions)).join() === 'resume');
      const emitted = (await hostCalls(page, 'event|emit')).map((a) => `${a.event}:${a.payload}`);
      check(emitted.join() === 'tray-action:resume', `emitted: ${emitted}`);
    },
  },
  {
    name: 'an enrolment code reaches the page once, from the event or from the host after a reload',
    page: 'app',
    async run({ page, host }) {
      await page.locator(footer).getByText('Serving').waitFor();
      await page.click(navEntry('Chat'));
      await waitFor('Chat', async () => (await mainText(page)).startsWith('Chat'));
      await waitFor('the listener', async () => (await hostCalls(page, 'event|listen')).length > 0);
      await host.acceptLink('EVENTCODE1');
      await shownOnHome(page, 'EVENTCODE1');
      await waitFor('the code drained', () => host.pendingCode === null);

      await page.reload();
      await page.locator(footer).getByText('Serving').waitFor();
      await waitFor('the hook to ask', () => host.commands.filter((c) => c.name === 'take_deep_link').length >= 4);
      await page.locator('main').getByText('re-enroll with a new code →').waitFor();
      check(await homeWithoutInvite(page), 'a delivered code came back after a reload');

      await host.acceptLink('WAITING123', false);
      await page.reload();
      await shownOnHome(page, 'WAITING123');
      await page.reload();
      await page.locator(footer).getByText('Serving').waitFor();
      await waitFor('the hook to ask', async () => host.commands.filter((c) => c.name === 'take_deep_link').length >= 8);
      await page.locator('main').getByText('re-enroll with a new code →').waitFor();
      check(await homeWithoutInvite(page), 'a taken code came back');
    },
  },
  {
    name: 'the same enrolment link again fills the code the user cleared, on Home or from another screen',
    page: 'app',
    async run({ page, host }) {
      await page.locator(footer).getByText('Serving').waitFor();
      await waitFor('the listener', async () => (await hostCalls(page, 'event|listen')).length > 0);
      await host.acceptLink('SAMECODE12');
      await shownOnHome(page, 'SAMECODE12');
      await codeField(page).fill('');
      await host.acceptLink('SAMECODE12');
      await shownOnHome(page, 'SAMECODE12');

      await codeField(page).fill('');
      await page.click(navEntry('Chat'));
      await waitFor('Chat', async () => (await mainText(page)).startsWith('Chat'));
      await host.acceptLink('SAMECODE12');
      await shownOnHome(page, 'SAMECODE12');
    },
  },
  {
    name: 'odd entries and missing fields in every answer: each screen draws what is known, no undefined or NaN',
    page: 'app',
    before({ daemon }) {
      oddAnswers(daemon);
    },
    async run({ page }) {
      await page.locator(footer).getByText('Serving').waitFor();
      check((await page.locator(footer).textContent()).includes('2 requests'), 'no doing line for the unnamed count');
      const screens = ['Home', 'Chat', 'Decide', 'Models', 'Earnings', 'Activity', 'Settings'];
      const problems = [];
      for (const label of screens) {
        await page.click(navEntry(label));
        await waitFor(`the ${label} screen`, async () =>
          (await page.locator(`${navEntry(label)}[aria-current="page"]`).count()) === 1 && (await mainText(page)) !== '',
        );
        // Long enough for the screen's queries to answer.
        await sleep(1500);
        const tabs = label === 'Activity' ? ['requests', 'model events', 'daemon log'] : [null];
        for (const tab of tabs) {
          if (tab) await page.click(`main [role="group"] button:has-text("${tab}")`);
          const shown = await page.evaluate(() => document.body.innerText);
          const where = `${label}${tab ? ` (${tab})` : ''}`;
          for (const [odd] of shown.matchAll(/.{0,40}(undefined|NaN|\[object Object\]).{0,40}/g)) problems.push(`${where} shows "${odd}"`);
          if (shown.includes('This screen ran into a problem')) problems.push(`${where} failed: ${shown.slice(0, 300)}`);
        }
      }
      check(problems.length === 0, problems.join('\n  '));
    },
  },
  {
    name: 'a pinned help popover outlasts the page scrolling itself and closes on the user scrolling',
    page: 'app',
    async run({ page }) {
      await page.locator(footer).getByText('Serving').waitFor();
      // Room to scroll in the main area, and a view that follows its end every 100 ms as a log does.
      await page.evaluate(() => {
        const main = document.querySelector('main');
        const tall = document.createElement('div');
        tall.style.height = '4000px';
        main.appendChild(tall);
        window.__follow = setInterval(() => {
          tall.style.height = `${tall.offsetHeight + 40}px`;
          main.scrollTop = main.scrollHeight;
        }, 100);
      });
      const help = page.getByRole('button', { name: 'About the status line' });
      const tip = page.getByRole('tooltip');
      const pin = async () => {
        await help.click();
        await page.mouse.move(600, 400);
        await tip.waitFor();
      };
      const closes = (what) => tip.waitFor({ state: 'detached' }).catch(() => {
        throw new Error(`${what} left the tooltip open`);
      });

      await pin();
      const scrollTop = () => page.evaluate(() => document.querySelector('main').scrollTop);
      const before = await scrollTop();
      await waitFor('the view to follow a few steps', async () => (await scrollTop()) >= before + 5 * 40);
      check(await tip.isVisible(), 'the page scrolling itself closed the tooltip');
      await page.evaluate(() => clearInterval(window.__follow));

      await page.mouse.wheel(0, -300);
      await closes('the wheel');

      await pin();
      const box = await page.locator('main').boundingBox();
      await page.mouse.move(box.x + box.width - 4, box.y + 40);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width - 4, box.y + 140);
      await page.mouse.up();
      await closes('dragging the scroll bar');

      await pin();
      await help.focus();
      await page.keyboard.press('PageUp');
      await closes('Page Up');
    },
  },
];
