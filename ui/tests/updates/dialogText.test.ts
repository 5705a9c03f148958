import { describe, expect, it } from 'vitest';
import type { UpdateInfo } from '../../src/data/records';
import { installState } from './installStates';
import { decideUpdate, type UpdateFacts } from '../../src/updates/updateDecision';
import {
  dialogIntro,
  dialogTitle,
  progressText,
  waitText,
  type DialogFacts,
} from '../../src/updates/updateDialogText';

const newer: UpdateInfo = { available: true, current: '0.9.10', latest: '0.9.12' };
const below: UpdateInfo = { available: true, below_minimum: true, current: '0.9.10', latest: '0.9.12', minimum: '0.9.11' };
const app = { current: '0.2.22', latest: '0.2.23' };

// The dialog's facts as the banner hands them over: the decision made from the same facts.
function dialog(f: Partial<UpdateFacts>, extra: Partial<DialogFacts> = {}): DialogFacts {
  const facts: UpdateFacts = { daemon: null, app: null, install: undefined, running: null, ...f };
  const decision = decideUpdate(facts);
  return {
    update: facts.daemon ?? null,
    decision,
    install: facts.install,
    app: facts.app,
    postUpdate: null,
    daemonDown: false,
    bundled: decision.bundled,
    ...extra,
  };
}

const appIntro =
  'You have 0.2.22. The signed update is downloaded, verified, installed and Corvane restarts; chat and serving keep going until then. The daemon this version bundles is installed right after the restart.';

describe('the update dialog: title and introduction per route', () => {
  it.each<[string, DialogFacts, string, string]>([
    ['application update', dialog({ app, install: installState('bundled') }), 'Update Corvane to 0.2.23', appIntro],
    [
      'application update while below the mesh minimum',
      dialog({ app, daemon: below, install: installState('bundled') }),
      'Update Corvane to 0.2.23',
      `${appIntro} This node's vaned 0.9.10 is below the mesh minimum (0.9.11) and gets no work until the daemon is updated.`,
    ],
    [
      'application update while below a minimum not named',
      dialog({ app, daemon: { ...below, minimum: undefined }, install: installState('bundled') }),
      'Update Corvane to 0.2.23',
      `${appIntro} This node's vaned 0.9.10 is below the mesh minimum and gets no work until the daemon is updated.`,
    ],
    [
      'application update right after another one',
      dialog({ app, install: installState('bundled') }, { postUpdate: '0.2.22' }),
      'Update Corvane to 0.2.23',
      appIntro,
    ],
    [
      'wait: nothing the app carries is new enough',
      dialog({ daemon: below, install: installState('bundled', '0.9.10'), running: '0.9.10' }),
      'The mesh requires a newer daemon',
      'The mesh requires at least 0.9.11; this node runs 0.9.10 and is drained until it updates.',
    ],
    [
      'below a minimum not named, release page',
      dialog({ daemon: { ...below, minimum: undefined }, install: installState('curl'), running: '0.9.10' }),
      'Update vaned to 0.9.12',
      'The mesh requires at least a newer vaned; this node runs 0.9.10 and is drained until it updates.',
    ],
    [
      'bundled',
      dialog({ daemon: newer, install: installState('bundled', '0.9.12'), running: '0.9.10' }),
      'Update vaned to 0.9.12',
      'This node runs 0.9.10. Chat keeps working during the update; serving pauses for a few seconds while the daemon restarts.',
    ],
    [
      'Homebrew',
      dialog({ daemon: newer, install: installState('brew'), running: '0.9.10' }),
      'Update vaned to 0.9.12',
      'This node runs 0.9.10. Chat keeps working during the update; serving pauses for a few seconds while the daemon restarts.',
    ],
    [
      'post-update with a newer shipped daemon',
      dialog({ install: installState('bundled', '0.9.12'), running: '0.9.10' }, { postUpdate: '0.2.23', bundled: '0.9.12' }),
      'Corvane 0.2.23 is installed',
      'Installing the bundled vaned 0.9.12 and restarting the daemon.',
    ],
    [
      'post-update over Homebrew',
      dialog({ install: installState('brew', '0.9.12'), running: '0.9.10' }, { postUpdate: '0.2.23' }),
      'Corvane 0.2.23 is installed',
      'vaned is installed with Homebrew, so the app leaves it alone — brew upgrade --cask corv when you are ready.',
    ],
    [
      'post-update, daemon down',
      dialog({ install: installState('bundled') }, { postUpdate: '0.2.23', daemonDown: true }),
      'Corvane 0.2.23 is installed',
      'The daemon is not running.',
    ],
    [
      'post-update, daemon current',
      dialog({ daemon: { ...newer, available: false }, install: installState('bundled') }, { postUpdate: '0.2.23' }),
      'Corvane 0.2.23 is installed',
      'The daemon is already current.',
    ],
    ['nothing offered (opened from the tray)', dialog({ install: installState('curl') }), 'Updates', 'Nothing to update.'],
  ])('%s', (_, facts, title, intro) => {
    expect(dialogTitle(facts)).toBe(title);
    expect(dialogIntro(facts)).toBe(intro);
  });
});

describe('the wait explanation', () => {
  it('names the shipped daemon when there is one', () => {
    expect(waitText(installState('bundled', '0.9.10'))).toContain(
      'updated with it. This version of the app bundles vaned 0.9.10, which is not new enough, and the Corvane release',
    );
    expect(waitText(installState('bundled'))).toContain('updated with it. This build carries no daemon of its own, and the');
    expect(waitText(undefined)).toMatch(/install vaned by hand from its release page and run $/);
  });
});

describe('the progress line', () => {
  it.each([
    ['size announced', { downloaded: 1_048_576, total: 4_194_304, done: false }, 'Downloading… 25% of 4.0 MB'],
    ['large package', { downloaded: 0, total: 31_457_280, done: false }, 'Downloading… 0% of 30 MB'],
    ['size not announced', { downloaded: 5_242_880, total: null, done: false }, 'Downloading… 5.0 MB'],
    ['announced as empty', { downloaded: 512, total: 0, done: false }, 'Downloading… 0.0 MB'],
    ['download finished', { downloaded: 4_194_304, total: 4_194_304, done: true }, 'Installing… Corvane restarts in a moment.'],
  ])('%s', (_, progress, text) => {
    expect(progressText(progress)).toBe(text);
  });
});
