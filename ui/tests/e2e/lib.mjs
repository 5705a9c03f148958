// Helpers shared by the browser test scenarios.
export const base = 'http://127.0.0.1:7777';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A promise and the function that settles it: a test holds something open until it calls `release`. */
export function gate() {
  let release;
  const opened = new Promise((r) => (release = r));
  return { opened, release };
}

// `timeout` only ends a hang: a passing wait ends as soon as its check holds, so it
// is far longer than a busy machine needs.
export async function waitFor(what, check, timeout = 30_000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(50);
  }
}

/** The host's answer to node_connection for a daemon on the test port. */
export function connection(token) {
  return {
    base_url: base,
    token,
    data_dir: '/tmp/d',
    token_path: '/tmp/d/local_api_token',
    config_path: '/tmp/c/config.toml',
    config_exists: true,
  };
}

export function check(ok, message) {
  if (!ok) throw new Error(message);
}

/** Host calls the page made through the shim, by name. */
export function hostCalls(page, name) {
  return page.evaluate((n) => window.__shim.calls.filter((c) => c.name === n).map((c) => c.args), name);
}
