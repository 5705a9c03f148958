import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { meshOrigin } from '../../src/data/product';
import { prefsKey } from '../../src/data/prefs';
import { AnswerView } from '../../src/models/AnswerView';
import { clearDecideState, saveDecideState, savedDecideState } from '../../src/models/decideForm';
import { DecidePage } from '../../src/models/DecidePage';
import type { AnswerRow } from '../../src/models/decision';
import { daemonHost, token, type DaemonHost, type DaemonHostOptions, type Reply, type Seen } from './daemonHost';

const judge = { id: 'vane/judge-1', display_name: 'Judge 1', family: 'judge', params_b: 1, quant: 'Q8', size_bytes: 1, installed: true, decision: true };
const chat = { id: 'qwen-1', family: 'qwen', params_b: 1, quant: 'Q4', size_bytes: 1, installed: true, decision: false };
const ready = (id: string, loaded = false) => ({ id, state: 'ready', loaded, default: false, pinned: false, origin: 'operator' });

const answer = {
  model: 'vane/judge-1',
  answers: {
    department: { type: 'choice', choice: 'billing', confidence: 0.62, probabilities: { billing: 0.81, technical: 0.1, account: 0.05, other: 0.04 } },
    urgency: { type: 'score', score: 2.31, confidence: 0.4, probabilities: { 0: 0.02, 1: 0.1, 2: 0.43, 3: 0.45 } },
    escalate: { type: 'noul', noul: 0.5 },
  },
  usage: { input_tokens: 812, output_tokens: 0 },
};

/** A reply the test releases by hand. */
function deferred() {
  let release!: (r: Reply) => void;
  const reply = new Promise<Reply>((r) => (release = r));
  const requests: Seen[] = [];
  return {
    handler: (req: Seen) => {
      requests.push(req);
      return reply;
    },
    release,
    requests,
  };
}

let host: DaemonHost;
const onNavigate = vi.fn();

function setup(answers: Record<string, unknown> = {}, options: DaemonHostOptions = {}) {
  host = daemonHost(
    {
      'GET /api/v1/models': { models: [ready('vane/judge-1'), ready('qwen-1', true)] },
      'GET /api/v1/catalog': { models: [judge, chat] },
      'POST /v1/verdix': answer,
      ...answers,
    },
    options,
  );
  return host.render(<DecidePage onNavigate={onNavigate} />);
}

const picker = () => screen.getByRole('combobox', { name: 'Decision model' }) as HTMLSelectElement;
const runButton = () => screen.getByRole('button', { name: 'Run' });
const verdix = () => host.seen.filter((s) => s.path === '/v1/verdix');

beforeEach(() => {
  localStorage.clear();
  clearDecideState();
  onNavigate.mockReset();
});
afterEach(() => {
  cleanup();
  host?.shim.uninstall();
  host?.qc.clear();
});

describe('Decide screen', () => {
  it('chooses the local decision model, runs the request and shows each answer', async () => {
    const pending = deferred();
    setup({ 'POST /v1/verdix': pending.handler });
    await waitFor(() => expect(picker().value).toBe('local:vane/judge-1'));
    expect(within(picker()).getByRole('option', { name: 'Judge 1 · on disk' })).toBeTruthy();
    expect(within(picker()).queryByRole('option', { name: /qwen/ })).toBeNull();
    expect(screen.getByText('Runs on your hardware — nothing leaves this machine.')).toBeTruthy();

    fireEvent.click(runButton());
    await screen.findByText('Loading Judge 1 into memory, then deciding…');
    expect(screen.getByRole('button', { name: 'reset example' })).toHaveProperty('disabled', true);
    pending.release({ status: 200, body: answer });

    const dept = await screen.findByRole('region', { name: 'Answer for department' });
    expect(dept.textContent).toContain('department → billing · confidence 62.0%');
    const urgency = screen.getByRole('region', { name: 'Answer for urgency' });
    expect(urgency.textContent).toContain('2.31 of 3 expected level · confidence 40.0%');
    expect(screen.getByRole('region', { name: 'Answer for escalate' }).textContent).toContain('50.0% yes');
    expect(screen.getByText(/^vane\/judge-1 · local · \d+\.\ds · 812 input tokens$/)).toBeTruthy();

    const [req] = pending.requests;
    expect(req.url).toBe('http://127.0.0.1:7777/v1/verdix');
    expect(req.headers.authorization).toBe('Bearer tok');
    expect(JSON.parse(req.body)).toMatchObject({ model: 'vane/judge-1', questions: { department: { type: 'choice' } } });
    // The models list is refreshed after a run (a local run may have loaded the model).
    await waitFor(() => expect(host.hits('GET', '/api/v1/models').length).toBeGreaterThan(1));
  });

  it('asks for the daemon lists once the host gave the token, and runs on the model they offer', async () => {
    // Without the token the daemon refuses the lists; the host answers late, as on a busy machine.
    const authorised = (body: unknown) => (req: Seen) =>
      req.headers.authorization === `Bearer ${token}` ? { status: 200, body } : { status: 401, body: { error: { message: 'unauthorized' } } };
    let connect!: () => void;
    setup(
      {
        'GET /api/v1/models': authorised({ models: [ready('vane/judge-1')] }),
        'GET /api/v1/catalog': authorised({ models: [judge] }),
      },
      { connectionAfter: new Promise<void>((r) => (connect = r)) },
    );
    // The screen is drawn, and nothing has been asked of the lists yet.
    await screen.findByText('Pick a decision model.');
    expect(host.hits('GET', '/api/v1/catalog')).toEqual([]);
    expect(screen.queryByText(/No decision model on this machine yet/)).toBeNull();

    act(() => connect());
    await waitFor(() => expect(picker().value).toBe('local:vane/judge-1'));
    expect(host.hits('GET', '/api/v1/catalog').map((s) => s.headers.authorization)).toEqual([`Bearer ${token}`]);
    fireEvent.click(runButton());
    await screen.findByRole('region', { name: 'Answer for department' });
    expect(verdix()).toHaveLength(1);
  });

  it('keeps the shown answers while the editor changes, and the JSON panel follows the editor', async () => {
    setup();
    await waitFor(() => expect(picker().value).toBe('local:vane/judge-1'));
    fireEvent.click(runButton());
    await screen.findByRole('region', { name: 'Answer for department' });

    fireEvent.click(screen.getByRole('button', { name: 'Remove question department' }));
    expect(screen.getByRole('region', { name: 'Answer for department' })).toBeTruthy();
    const toggle = screen.getByRole('button', { name: '▸ Request JSON' });
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(toggle);
    expect(screen.getByRole('button', { name: '▾ Request JSON' }).getAttribute('aria-expanded')).toBe('true');
    const json = JSON.parse(document.querySelector('pre')!.textContent!);
    expect(Object.keys(json.questions)).toEqual(['urgency', 'escalate']);
    expect(screen.getByText('POST http://127.0.0.1:7777/v1/verdix')).toBeTruthy();
  });

  it('brings the previous answers back when a run is stopped', async () => {
    setup();
    await waitFor(() => expect(picker().value).toBe('local:vane/judge-1'));
    fireEvent.click(runButton());
    await screen.findByRole('region', { name: 'Answer for department' });

    const pending = deferred();
    host.answers.set('POST /v1/verdix', pending.handler);
    fireEvent.click(runButton());
    await screen.findByText(/then deciding…/);
    expect(screen.queryByRole('region', { name: 'Answer for department' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '■ Stop' }));
    await screen.findByRole('region', { name: 'Answer for department' });
    expect(screen.queryByRole('alert')).toBeNull();
    pending.release({ status: 200, body: { answers: {} } });
  });

  it('keeps what was typed across leaving the screen, and never shows the answer of a run cut short', async () => {
    const first = setup();
    await waitFor(() => expect(picker().value).toBe('local:vane/judge-1'));
    fireEvent.click(runButton());
    await screen.findByRole('region', { name: 'Answer for department' });
    fireEvent.change(screen.getByDisplayValue(/Payouts failing/), { target: { value: 'Subject: refund please' } });
    const uids = savedDecideState().questions.map((q) => q.uid);

    const pending = deferred();
    host.answers.set('POST /v1/verdix', pending.handler);
    fireEvent.click(runButton());
    await screen.findByText(/then deciding…/);
    first.unmount();
    pending.release({ status: 200, body: { ...answer, answers: { department: { type: 'noul', noul: 1 } } } });

    host.render(<DecidePage onNavigate={onNavigate} />);
    expect(screen.getByDisplayValue('Subject: refund please')).toBeTruthy();
    expect(savedDecideState().questions.map((q) => q.uid)).toEqual(uids);
    expect(picker().value).toBe('local:vane/judge-1');
    const dept = screen.getByRole('region', { name: 'Answer for department' });
    expect(dept.textContent).toContain('billing · confidence 62.0%');
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(screen.getByRole('region', { name: 'Answer for department' }).textContent).toContain('billing');
  });

  it('shows a declined run with Serve now, which writes the limits back without their settings', async () => {
    setup({
      'POST /v1/verdix': { status: 503, body: { error: { message: 'not serving right now (outside-schedule)' } } },
      'GET /api/v1/limits': {
        serve_policy: 'scheduled',
        idle_after_seconds: 300,
        yield_grace_seconds: 2,
        serve_on_battery: false,
        max_temp_celsius: 90,
        schedule: ['mon 09:00-17:00'],
        max_disk_mb: 1000,
        settings: [{ key: 'serve_policy', type: 'enum' }],
      },
      'PUT /api/v1/limits': {},
    });
    await waitFor(() => expect(picker().value).toBe('local:vane/judge-1'));
    fireEvent.click(runButton());
    await screen.findByText('Outside schedule — your node declined the request');
    expect(
      screen.getByText(/Your serving schedule says not now\. Adjust the schedule in Settings\. You can switch to serving always/),
    ).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Serve now' }));
    await waitFor(() => expect(screen.queryByText(/your node declined the request/)).toBeNull());
    const [put] = host.hits('PUT', '/api/v1/limits');
    expect(put.body).toBe(
      '{"serve_policy":"always","idle_after_seconds":300,"yield_grace_seconds":2,"serve_on_battery":false,' +
        '"max_temp_celsius":90,"schedule":["mon 09:00-17:00"]}',
    );
  });

  it.each<[string, Reply, RegExp | string]>([
    ['unsupported, with the running version', { status: 404, body: '<html>404</html>' }, /Update vaned to a release that has them, then run again\. \(Running: vaned 0\.9\.10\.\)/],
    ['an error with the daemon message', { status: 422, body: { error: { message: 'question too long' } } }, 'question too long'],
    ['a malformed answer', { status: 200, body: { answers: { department: { type: 'choice' } } } }, 'unexpected response: answers.department: malformed choice answer'],
  ])('shows %s', async (_name, reply, text) => {
    setup({ 'POST /v1/verdix': reply });
    await waitFor(() => expect(picker().value).toBe('local:vane/judge-1'));
    fireEvent.click(runButton());
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(text);
    if (reply.status === 404) expect(alert.textContent).toContain('Update the daemon to run decisions');
    expect(screen.queryByRole('region', { name: /Answer for/ })).toBeNull();
  });

  it('sends a mesh run kept from before the key was removed without a credential', async () => {
    saveDecideState({ ...savedDecideState(), target: 'mesh', model: 'vane/judge-m' });
    setup({ [`POST /v1/verdix`]: { status: 401, body: { error: { message: 'missing key' } } } });
    expect(screen.getByText('mesh')).toBeTruthy();
    expect(within(picker()).getByRole('option', { name: 'set an API key in Settings' })).toHaveProperty('disabled', true);
    expect(screen.getByText('Runs on the Corvane mesh — input tokens are billed to your key.')).toBeTruthy();
    fireEvent.click(runButton());
    expect((await screen.findByRole('alert')).textContent).toBe('the mesh rejected your API key — set it in Settings');
    const [req] = verdix();
    expect(req.url).toBe(`${meshOrigin}/v1/verdix`);
    expect(req.headers.authorization).toBeUndefined();
  });

  it.each<[string, string | null, 'local' | 'mesh', string, Record<string, unknown>]>([
    ['a mesh model kept after the API key was removed', null, 'mesh', 'vane/judge-m', {}],
    [
      'a mesh model the mesh no longer lists',
      'k1',
      'mesh',
      'vane/judge-m',
      { 'GET /v1/models': { data: [{ id: 'vane/judge-n', display_name: 'Judge N', kind: 'decision' }] } },
    ],
    ['a local model while the catalogue is unavailable', null, 'local', 'vane/judge-9', { 'GET /api/v1/catalog': { status: 500, body: 'boom' } }],
  ])('shows %s as the entry Run uses', async (_name, key, target, model, answers) => {
    if (key) localStorage.setItem(prefsKey, JSON.stringify({ meshApiKey: key }));
    saveDecideState({ ...savedDecideState(), target, model });
    setup(answers);
    await waitFor(() => expect(host.qc.isFetching()).toBe(0));
    const shown = () => picker().options[picker().selectedIndex];
    await waitFor(() => expect(shown().textContent).toBe(`${model} · not listed`));
    expect(picker().value).toBe(`${target}:${model}`);
    expect((shown().parentElement as HTMLOptGroupElement).label).toMatch(target === 'mesh' ? /^On the mesh/ : /^On this machine/);
    host.answers.set('POST /v1/verdix', { status: 500, body: { error: { message: 'no such model' } } });
    fireEvent.click(runButton());
    await screen.findByText('no such model');
    expect(JSON.parse(verdix()[0].body).model).toBe(model);
  });

  it.each<[string, 'local' | 'mesh', string, string, Reply]>([
    ['a kept mesh model while the mesh list loads', 'mesh', 'vane/judge-m', 'GET /v1/models', { status: 200, body: { data: [] } }],
    ['a kept local model while the catalogue loads', 'local', 'vane/judge-9', 'GET /api/v1/catalog', { status: 500, body: 'boom' }],
  ])('names %s without calling it not listed', async (_name, target, model, list, reply) => {
    localStorage.setItem(prefsKey, JSON.stringify({ meshApiKey: 'k1' }));
    saveDecideState({ ...savedDecideState(), target, model });
    const pending = deferred();
    setup({ [list]: pending.handler, 'GET /v1/models': list === 'GET /v1/models' ? pending.handler : { data: [] } });
    const shown = () => picker().options[picker().selectedIndex];
    await waitFor(() => expect(pending.requests).toHaveLength(1));
    expect(shown().textContent).toBe(model);
    expect(picker().value).toBe(`${target}:${model}`);
    if (target === 'mesh') expect(within(picker()).getByRole('option', { name: 'loading…' })).toBeTruthy();

    pending.release(reply);
    await waitFor(() => expect(shown().textContent).toBe(`${model} · not listed`));
  });

  it.each([
    [812, '812'],
    [12345, '12,345'],
    [1234567, '1,234,567'],
  ])('writes %i billed input tokens in full', async (tokens, text) => {
    setup({ 'POST /v1/verdix': { ...answer, usage: { input_tokens: tokens, output_tokens: 0 } } });
    await waitFor(() => expect(picker().value).toBe('local:vane/judge-1'));
    fireEvent.click(runButton());
    expect(await screen.findByText(new RegExp(`^vane/judge-1 · local · \\d+\\.\\ds · ${text} input tokens$`))).toBeTruthy();
  });

  it('splits a picked value at the first colon and lists mesh decision models by name', async () => {
    localStorage.setItem(prefsKey, JSON.stringify({ meshApiKey: 'k1' }));
    setup({
      'GET /v1/models': {
        data: [
          { id: 'vane/judge:v2', display_name: '', kind: 'decision' },
          { id: 'vane/chatty', display_name: 'Chatty', kind: 'chat' },
          null,
        ],
      },
    });
    const option = await within(picker()).findByRole('option', { name: 'vane/judge:v2' });
    expect(host.hits('GET', '/v1/models')[0].headers.authorization).toBe('Bearer k1');
    fireEvent.change(picker(), { target: { value: (option as HTMLOptionElement).value } });
    expect(picker().value).toBe('mesh:vane/judge:v2');
    expect(savedDecideState()).toMatchObject({ target: 'mesh', model: 'vane/judge:v2' });
    expect(within(picker()).queryByRole('option', { name: 'Chatty' })).toBeNull();
    fireEvent.click(runButton());
    await screen.findByRole('region', { name: 'Answer for department' });
    expect(JSON.parse(verdix()[0].body).model).toBe('vane/judge:v2');
    expect(verdix()[0].headers.authorization).toBe('Bearer k1');
    expect(screen.getByText(/^vane\/judge-1 · mesh · /)).toBeTruthy();
  });

  it('replaces a chosen model that is gone once both lists have answered', async () => {
    setup({ 'GET /api/v1/models': { models: [ready('vane/judge-1'), ready('vane/judge-2', true)] }, 'GET /api/v1/catalog': { models: [judge, { ...judge, id: 'vane/judge-2', display_name: '' }] } });
    await waitFor(() => expect(picker().value).toBe('local:vane/judge-2'));
    fireEvent.change(picker(), { target: { value: 'local:vane/judge-1' } });
    host.answers.set('GET /api/v1/models', { models: [ready('vane/judge-2')] });
    await act(() => host.qc.invalidateQueries({ queryKey: ['models'] }));
    await waitFor(() => expect(picker().value).toBe('local:vane/judge-2'));
    host.answers.set('GET /api/v1/models', { models: [] });
    await act(() => host.qc.invalidateQueries({ queryKey: ['models'] }));
    await waitFor(() => expect(savedDecideState().model).toBe(''));
    expect(runButton()).toHaveProperty('disabled', true);
    expect(screen.getByText('Pick a decision model.')).toBeTruthy();
    expect(screen.getByText('fix 1 issue to run')).toBeTruthy();
  });

  it.each<[string, Record<string, unknown>, RegExp, boolean]>([
    [
      'a daemon that predates decision models',
      { 'GET /api/v1/catalog': { models: [{ ...chat, decision: undefined }] } },
      /^vaned 0\.9\.10 does not know decision models/,
      false,
    ],
    [
      'decision models to download',
      { 'GET /api/v1/catalog': { models: [{ ...judge, installed: false }, { ...judge, id: 'j2', installed: false }, chat] }, 'GET /api/v1/models': { models: [] } },
      /^The catalog has 2 — they carry a Decision badge on the Models screen\./,
      true,
    ],
    ['no catalogue', { 'GET /api/v1/catalog': { status: 500, body: 'boom' } }, /^The daemon's catalog is unavailable/, false],
    ['an empty catalogue', { 'GET /api/v1/catalog': { models: [] } }, /^The catalog lists none right now/, false],
  ])('explains the empty picker for %s', async (_name, answers, text, openModels) => {
    setup({ 'GET /api/v1/models': { models: [] }, ...answers });
    expect(await screen.findByText(text)).toBeTruthy();
    expect(within(picker()).getByRole('option', { name: 'no local decision models' })).toHaveProperty('disabled', true);
    const open = screen.queryByRole('button', { name: 'Open Models' });
    expect(open !== null).toBe(openModels);
    if (open) {
      fireEvent.click(open);
      expect(onNavigate).toHaveBeenCalledWith('models');
    }
  });

  it('keeps the editor within its bounds and resets to the example', async () => {
    setup();
    const removeDept = screen.getByRole('button', { name: 'Remove question department' });
    expect(screen.getByRole('button', { name: 'Move question department up' })).toHaveProperty('disabled', true);
    fireEvent.click(screen.getByRole('button', { name: 'Move question department down' }));
    expect(savedDecideState().questions.map((q) => q.id)).toEqual(['urgency', 'department', 'escalate']);
    expect(screen.getByRole('button', { name: 'Remove option 1' })).toHaveProperty('disabled', false);
    fireEvent.click(screen.getByRole('button', { name: 'Remove option 1' }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove option 1' }));
    expect(screen.getAllByRole('button', { name: /^Remove option/ }).every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    fireEvent.change(screen.getByRole('textbox', { name: 'question department option 1 key' }), { target: { value: '7' } });
    expect(await screen.findByText(/Option key “7” is a bare integer/)).toBeTruthy();

    fireEvent.click(removeDept);
    fireEvent.click(screen.getByRole('button', { name: 'Remove question urgency' }));
    expect(screen.getByRole('button', { name: 'Remove question escalate' })).toHaveProperty('disabled', true);
    fireEvent.click(screen.getByRole('button', { name: 'reset example' }));
    expect(savedDecideState().questions.map((q) => q.id)).toEqual(['department', 'urgency', 'escalate']);
    expect(screen.getByText('Questions · 3')).toBeTruthy();
  });

  it('names a question by its place while its id is blank, and keeps the criteria of a new type fresh', async () => {
    setup();
    fireEvent.click(screen.getByRole('button', { name: '+ score question' }));
    expect(screen.getByRole('textbox', { name: 'question 4 level 0 description' })).toBeTruthy();
    const [type] = screen.getAllByRole('combobox', { name: 'type' }).slice(-1);
    fireEvent.change(type, { target: { value: 'choice' } });
    expect(screen.getByRole('textbox', { name: 'question 4 option 2 key' })).toBeTruthy();
    fireEvent.change(type, { target: { value: 'rank' } });
    expect(screen.getByRole('textbox', { name: 'question 4 option 2 key' })).toBeTruthy();
  });

  it('tells text state from structured state', async () => {
    setup();
    const state = screen.getByDisplayValue(/Payouts failing/);
    expect(screen.getByText(/^Sent as text\./)).toBeTruthy();
    fireEvent.change(state, { target: { value: ' {"b": 1, "10": 2} ' } });
    expect(screen.getByText('Sent as a JSON object. Integer-like keys are sent in numeric order.')).toBeTruthy();
    fireEvent.change(state, { target: { value: '[1, 2]' } });
    expect(screen.getByText('Sent as a JSON array.')).toBeTruthy();
  });
});

describe('AnswerView', () => {
  const winner = (region: HTMLElement) =>
    Array.from(region.querySelectorAll('[title]'))
      .filter((el) => el.className.includes('font-medium'))
      .map((el) => el.getAttribute('title'));

  it.each<[string, AnswerRow, string[]]>([
    [
      'the chosen key, whatever the probabilities',
      { id: 'c', instructions: 'i', type: 'choice', choice: 'b', confidence: 0.2, bars: [{ key: 'a', description: null, probability: 0.7 }, { key: 'b', description: 'bee', probability: 0.3 }] },
      ['b'],
    ],
    [
      'the lower of two equal score levels',
      { id: 's', instructions: 'i', type: 'score', score: 1.5, maxLevel: 2, confidence: 0.1, bars: [{ key: '0', description: 'low', probability: 0.1 }, { key: '1', description: 'mid', probability: 0.45 }, { key: '2', description: 'high', probability: 0.45 }] },
      ['mid'],
    ],
    ['yes at exactly one half', { id: 'n', instructions: 'i', type: 'noul', probability: 0.5, whenTrue: null, whenFalse: null }, ['yes']],
    ['no below one half', { id: 'n', instructions: 'i', type: 'noul', probability: 0.49, whenTrue: 'human', whenFalse: 'bot' }, ['no']],
    ['nothing for a missing answer', { id: 'm', instructions: 'i', type: 'missing', expected: 'choice', got: 'score' }, []],
  ])('highlights %s', (_name, row, want) => {
    render(<AnswerView r={row} />);
    expect(winner(screen.getByRole('region', { name: `Answer for ${row.id}` }))).toEqual(want);
  });

  it('says what came back instead of the expected answer', () => {
    render(
      <>
        <AnswerView r={{ id: 'a', instructions: 'i', type: 'missing', expected: 'choice', got: 'score' }} />
        <AnswerView r={{ id: 'b', instructions: 'i', type: 'missing', expected: 'noul', got: null }} />
      </>,
    );
    expect(screen.getByText('the model answered with a score, not a choice')).toBeTruthy();
    expect(screen.getByText('no answer came back for this question')).toBeTruthy();
  });
});

describe('a long request', () => {
  /** An IntersectionObserver the test drives: `show(el, near)` reports an element near the view or not. */
  function fakeObserver() {
    const watched = new Map<Element, (entries: { isIntersecting: boolean }[]) => void>();
    class Observer {
      constructor(private readonly cb: (entries: { isIntersecting: boolean }[]) => void) {}
      observe(el: Element) {
        watched.set(el, this.cb);
      }
      disconnect() {
        for (const [el, cb] of watched) if (cb === this.cb) watched.delete(el);
      }
    }
    vi.stubGlobal('IntersectionObserver', Observer);
    return {
      show: (el: Element, near: boolean) => act(() => watched.get(el)?.([{ isIntersecting: near }])),
      elements: () => Array.from(watched.keys()),
    };
  }
  afterEach(() => vi.unstubAllGlobals());

  it('mounts only the questions near the view, and each keeps its place', async () => {
    const observer = fakeObserver();
    const many = Array.from({ length: 12 }, (_, i) => ({ ...savedDecideState().questions[2], uid: 10_000 + i, id: i === 10 ? '' : `q${i}` }));
    saveDecideState({ ...savedDecideState(), questions: many });
    setup();
    const ids = () => screen.getAllByPlaceholderText('e.g. department').map((el) => (el as HTMLInputElement).value);
    expect(ids()).toEqual(['q0', 'q1', 'q2', 'q3', 'q4', 'q5', 'q6', 'q7']);
    const slots = observer.elements();
    expect(slots).toHaveLength(12);
    observer.show(slots[11], true);
    observer.show(slots[0], false);
    expect(ids()).toEqual(['q1', 'q2', 'q3', 'q4', 'q5', 'q6', 'q7', 'q11']);
    expect((slots[0].firstElementChild as HTMLElement).style.height).not.toBe('');
    // The blank id of a question out of view still holds the run back.
    expect(await screen.findByText('fix 1 issue to run')).toBeTruthy();
    expect(runButton()).toHaveProperty('disabled', true);
  });
});
