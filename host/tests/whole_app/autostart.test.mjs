// Launch at log-in from the page: the XDG autostart entry in the user's
// configuration folder, and what its Exec line starts.
import assert from 'node:assert/strict';
import { appendFileSync, existsSync, readFileSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, appPath, execWords, makeUser, sleep, startXvfb, waitFor } from './harness.mjs';

let xvfb, user;
before(async () => {
  xvfb = await startXvfb();
  user = makeUser();
});
after(() => {
  user?.cleanup();
  xvfb?.stop();
});

describe('launch at log-in', () => {
  it('writes an entry that starts the application minimized, and removes it', async () => {
    const entry = join(user.config, 'autostart', 'app.corvane.desktop.desktop');
    let app = await App.launch(user, xvfb.display, []);
    let words;
    try {
      await app.installHostCall();
      assert.equal(await app.eval('hostCall("autostart|is_enabled")'), false);
      await app.eval('hostCall("autostart|enable")');
      assert.equal(await app.eval('hostCall("autostart|is_enabled")'), true);
      const text = readFileSync(entry, 'utf8');
      assert.match(text, /^\[Desktop Entry\]\nType=Application\nName=Corvane\n/);
      const exec = /\nExec=(.*)\n/.exec(text)[1];
      words = execWords(exec);
      assert.deepEqual(words, [realpathSync(appPath), '--minimized']);

      appendFileSync(entry, 'Hidden=true\n'); // the desktop's session settings turned it off
      assert.equal(await app.eval('hostCall("autostart|is_enabled")'), false);
      await app.eval('hostCall("autostart|enable")');
      assert.equal(await app.eval('hostCall("autostart|is_enabled")'), true);
    } finally {
      await app.stop();
    }

    // What the desktop starts at log-in: the program and arguments of Exec.
    app = await App.launch(user, xvfb.display, words.slice(1), { path: words[0] });
    try {
      await sleep(1000);
      assert.equal(await app.visibility(), 'hidden');
      await app.installHostCall();
      await app.eval('hostCall("autostart|disable")');
      await waitFor(() => !existsSync(entry), { what: 'the entry to go' });
      assert.equal(await app.eval('hostCall("autostart|is_enabled")'), false);
    } finally {
      await app.stop();
    }
  });
});
