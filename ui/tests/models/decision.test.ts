import { describe, expect, it } from 'vitest';
import type { FetchInit } from '../../src/data/client';
import {
  answerRows,
  buildDecisionRequest,
  changeQuestionType,
  classifyDecisionFailure,
  DecisionError,
  exampleQuestions,
  formatProbability,
  hasIntegerKeys,
  newLevel,
  newOption,
  newQuestion,
  parseDecisionResponse,
  parseState,
  postDecision,
  reservedKeyMessage,
  unsupportedLocalMessage,
  unsupportedMeshMessage,
  validateDecision,
  type ChoiceQuestion,
  type EditorQuestion,
  type NoulQuestion,
  type ScoreQuestion,
} from '../../src/models/decision';

const choice = (id: string, keys: string[], instructions = 'pick'): ChoiceQuestion => ({
  ...(newQuestion('choice', id, instructions) as ChoiceQuestion),
  options: keys.map((k) => newOption(k, '')),
});
const score = (id: string, levels: string[]): ScoreQuestion => ({
  ...(newQuestion('score', id, 'rate') as ScoreQuestion),
  levels: levels.map((l) => newLevel(l)),
});
const noul = (id: string, whenTrue = '', whenFalse = ''): NoulQuestion => ({
  ...(newQuestion('noul', id, 'yes?') as NoulQuestion),
  whenTrue,
  whenFalse,
});

const messages = (model: string, state: string, qs: EditorQuestion[]) =>
  validateDecision(model, state, qs).map((i) => i.message);

const reason =
  'objects in this app move integer-like keys to the front in numeric order, and the order is part of the request';

describe('validateDecision', () => {
  it('passes the example request', () => {
    expect(validateDecision('m', 'text', exampleQuestions())).toEqual([]);
  });

  it.each<[string, string, string, () => EditorQuestion[], string[]]>([
    ['no model and blank state', '', '  \n', () => [noul('a')], ['Pick a decision model.', 'State is required.']],
    ['no questions', 'm', 's', () => [], ['A request takes 1 to 64 questions (this one has 0).']],
    ['blank id', 'm', 's', () => [noul(' ')], ['Id is required.']],
    ['two blank ids, no duplicate message', 'm', 's', () => [noul(''), noul('')], ['Id is required.', 'Id is required.']],
    ['reserved id', 'm', 's', () => [noul('__proto__')], [reservedKeyMessage]],
    [
      'bare-integer ids 0 and 10',
      'm',
      's',
      () => [noul('0'), noul('10')],
      [`Id “0” is a bare integer — add a letter (${reason}).`, `Id “10” is a bare integer — add a letter (${reason}).`],
    ],
    ['ids 01, -1, " a" pass', 'm', 's', () => [noul('01'), noul('-1'), noul(' a')], []],
    ['duplicate id', 'm', 's', () => [noul('a'), noul('b'), noul('a')], ['Id “a” is used by another question.']],
    ['ids compared as typed', 'm', 's', () => [noul('a'), noul('a ')], []],
    ['blank instructions', 'm', 's', () => [{ ...noul('a'), instructions: ' ' }], ['Instructions are required.']],
    [
      'one option: count and item checks both run',
      'm',
      's',
      () => [choice('c', [''])],
      ['A choice takes 2 to 255 options (this one has 1).', 'Option 1 needs a key.'],
    ],
    [
      'option keys: reserved, bare integer, used twice',
      'm',
      's',
      () => [choice('c', ['x', '__proto__', '7', 'x', '07'])],
      [reservedKeyMessage, `Option key “7” is a bare integer — add a letter (${reason}).`, 'Option key “x” is used twice.'],
    ],
    [
      'score level bounds and blank levels',
      'm',
      's',
      () => [score('s', ['low']), score('t', ['a', ' ', ...Array(9).fill('x')])],
      [
        'A score takes 2 to 10 levels (this one has 1).',
        'A score takes 2 to 10 levels (this one has 11).',
        'Level 1 needs a description.',
      ],
    ],
    ['noul with one meaning', 'm', 's', () => [noul('n', 'yes', '')], ['Describe both true and false, or neither.']],
    ['noul with both meanings', 'm', 's', () => [noul('n', 'yes', 'no')], []],
  ])('%s', (_name, model, state, make, want) => {
    expect(messages(model, state, make())).toEqual(want);
  });

  it('reports 65 questions once and still checks each of them', () => {
    const qs = Array.from({ length: 65 }, (_, i) => noul(i === 64 ? '' : `q${i}`));
    const issues = validateDecision('m', 's', qs);
    expect(issues.map((i) => i.message)).toEqual(['A request takes 1 to 64 questions (this one has 65).', 'Id is required.']);
    expect(issues[1].question).toBe(qs[64].uid);
    expect(messages('m', 's', qs.slice(0, 64).map((q, i) => ({ ...q, id: `q${i}` })))).toEqual([]);
  });

  it('takes 255 options and refuses 256', () => {
    const keys = (n: number) => Array.from({ length: n }, (_, i) => `k${i}`);
    expect(messages('m', 's', [choice('c', keys(255))])).toEqual([]);
    expect(messages('m', 's', [choice('c', keys(256))])).toEqual(['A choice takes 2 to 255 options (this one has 256).']);
  });

  it('ties issues to their question and leaves form issues without one', () => {
    const q = noul('');
    const issues = validateDecision('', 's', [q]);
    expect(issues).toEqual([{ message: 'Pick a decision model.' }, { question: q.uid, message: 'Id is required.' }]);
  });
});

describe('editor records', () => {
  it('gives every new row its own uid and keeps the uid across a type change', () => {
    const q = newQuestion('choice', 'dept', 'who?') as ChoiceQuestion;
    const uids = [q.uid, ...q.options.map((o) => o.uid)];
    expect(new Set(uids).size).toBe(3);
    const s = changeQuestionType(q, 'score') as ScoreQuestion;
    expect(s).toMatchObject({ uid: q.uid, id: 'dept', instructions: 'who?', type: 'score' });
    expect(s.levels).toHaveLength(2);
    expect(changeQuestionType(s, 'score')).toBe(s);
    expect(changeQuestionType(s, 'noul')).toMatchObject({ uid: q.uid, whenTrue: '', whenFalse: '' });
  });
});

describe('parseState', () => {
  it.each<[string, string, unknown]>([
    ['object with white space around it', '  \n {"a": 1}\n ', { a: 1 }],
    ['array', '[1, "x"]', [1, 'x']],
    ['unclosed brace kept as typed', ' {"a": 1', ' {"a": 1'],
    ['unclosed array kept as typed', '[1, 2', '[1, 2'],
    ['JSON string is text', '"hello"', '"hello"'],
    ['bare number is text', ' 42 ', ' 42 '],
    ['plain text', 'Subject: hi', 'Subject: hi'],
  ])('%s', (_name, text, want) => {
    expect(parseState(text)).toEqual(want);
  });

  it('finds integer keys at any depth', () => {
    expect(hasIntegerKeys({ a: [{ b: { '10': 1 } }] })).toBe(true);
    expect(hasIntegerKeys({ a: [1, { '01': 2 }] })).toBe(false);
    expect(hasIntegerKeys('{"1": 2}')).toBe(false);
  });
});

describe('buildDecisionRequest', () => {
  it.each<[string, () => EditorQuestion, string]>([
    [
      'choice: keys in editor order, blank descriptions null',
      () => ({
        ...choice('dept', []),
        instructions: ' Who? ',
        options: [newOption('zeta', 'last letter'), newOption('alpha', '  '), newOption('constructor', 'c')],
      }),
      '{"dept":{"type":"choice","instructions":" Who? ","criteria":{"zeta":"last letter","alpha":null,"constructor":"c"}}}',
    ],
    [
      'score: levels lowest first',
      () => score('urgency', ['can wait', 'now']),
      '{"urgency":{"type":"score","instructions":"rate","criteria":["can wait","now"]}}',
    ],
    ['noul without meanings has no criteria', () => noul('esc'), '{"esc":{"type":"noul","instructions":"yes?"}}'],
    ['noul with one meaning has no criteria', () => noul('esc', 'y', ' '), '{"esc":{"type":"noul","instructions":"yes?"}}'],
    [
      'noul with both meanings',
      () => noul('esc', 'a human', 'a bot'),
      '{"esc":{"type":"noul","instructions":"yes?","criteria":{"true":"a human","false":"a bot"}}}',
    ],
  ])('%s', (_name, make, questionsJson) => {
    const body = JSON.stringify(buildDecisionRequest('vane/d-1', 'ticket', [make()]));
    expect(body).toBe(`{"model":"vane/d-1","state":"ticket","questions":${questionsJson}}`);
  });

  it('sends ids as typed, in editor order, even ids named like object members', () => {
    const qs = [noul('zz'), noul(' a'), noul('toString'), noul('constructor')];
    expect(JSON.stringify(buildDecisionRequest('m', '{"b":1,"10":2,"2":3}', qs))).toBe(
      '{"model":"m","state":{"2":3,"10":2,"b":1},"questions":{"zz":{"type":"noul","instructions":"yes?"},' +
        '" a":{"type":"noul","instructions":"yes?"},"toString":{"type":"noul","instructions":"yes?"},' +
        '"constructor":{"type":"noul","instructions":"yes?"}}}',
    );
  });
});

describe('classifyDecisionFailure', () => {
  const jsonError = (message: string) => JSON.stringify({ error: { message } });
  it.each<[string, number, string, 'local' | 'mesh', object]>([
    ['405 local', 405, '', 'local', { kind: 'unsupported', message: unsupportedLocalMessage }],
    ['501 mesh', 501, '{}', 'mesh', { kind: 'unsupported', message: unsupportedMeshMessage }],
    ['404 HTML page', 404, '<html>not found</html>', 'local', { kind: 'unsupported', message: unsupportedLocalMessage }],
    ['404 empty', 404, '', 'mesh', { kind: 'unsupported', message: unsupportedMeshMessage }],
    ['404 JSON error', 404, jsonError('model x not found'), 'local', { kind: 'error', message: 'model x not found' }],
    [
      'local 503 naming the state',
      503,
      jsonError('not serving right now (yielded)'),
      'local',
      { kind: 'not-serving', message: 'not serving right now (yielded)', state: 'yielded' },
    ],
    [
      'local 503 takes the first state-like parentheses',
      503,
      'declined (see docs) (outside-schedule) (paused)',
      'local',
      { kind: 'not-serving', message: 'declined (see docs) (outside-schedule) (paused)', state: 'outside-schedule' },
    ],
    ['local 503 without a state', 503, 'busy', 'local', { kind: 'not-serving', message: 'busy', state: '' }],
    ['mesh 503 is an error', 503, jsonError('not serving (yielded)'), 'mesh', { kind: 'error', message: 'not serving (yielded)' }],
    ['mesh 401', 401, jsonError('bad key'), 'mesh', { kind: 'error', message: 'the mesh rejected your API key — set it in Settings' }],
    ['local 401', 401, '', 'local', { kind: 'error', message: 'the node rejected the request token' }],
    [
      '529 empty',
      529,
      '',
      'mesh',
      { kind: 'error', message: 'no node on the mesh could serve this model right now — retry shortly' },
    ],
    ['529 with a message', 529, jsonError('all busy'), 'mesh', { kind: 'error', message: 'all busy' }],
    ['500 empty', 500, '  ', 'local', { kind: 'error', message: 'HTTP 500' }],
    ['422 rejected with its message', 422, jsonError('question "a": too many options'), 'mesh', { kind: 'error', message: 'question "a": too many options' }],
    ['long text body is cut', 500, ` ${'x'.repeat(400)} `, 'local', { kind: 'error', message: 'x'.repeat(300) }],
    ['long JSON message is whole', 500, jsonError('y'.repeat(400)), 'local', { kind: 'error', message: 'y'.repeat(400) }],
  ])('%s', (_name, status, body, label, want) => {
    expect(classifyDecisionFailure(status, body, label)).toEqual(want);
  });
});

describe('parseDecisionResponse', () => {
  it('holds remote keys in maps, so object member names are plain keys', () => {
    // Built from text: JSON.parse keeps "__proto__" as an own key, as a daemon's answer would.
    const text =
      '{"model":"vane/d","answers":{"__proto__":{"type":"noul","noul":0.25},' +
      '"constructor":{"type":"choice","choice":"toString","confidence":0.5,"probabilities":{"toString":0.7,"__proto__":0.2,"constructor":0.1}},' +
      '"toString":{"type":"score","score":1.5,"confidence":0.4,"legend":{"0":"low","1":2},"probabilities":{"0":0.5,"1":0.5}}},' +
      '"usage":{"input_tokens":812,"output_tokens":0}}';
    const r = parseDecisionResponse(JSON.parse(text));
    expect([...r.answers.keys()]).toEqual(['__proto__', 'constructor', 'toString']);
    expect(r.answers.get('__proto__')).toEqual({ type: 'noul', noul: 0.25 });
    const c = r.answers.get('constructor');
    expect(c?.type === 'choice' && [...c.probabilities]).toEqual([
      ['toString', 0.7],
      ['__proto__', 0.2],
      ['constructor', 0.1],
    ]);
    const s = r.answers.get('toString');
    expect(s?.type === 'score' && [...s.legend]).toEqual([
      ['0', 'low'],
      ['1', '2'],
    ]);
    expect(r.usage).toEqual({ input_tokens: 812, output_tokens: 0 });
    expect(r.answers.get('hasOwnProperty')).toBeUndefined();
  });

  it('defaults the model and usage', () => {
    expect(parseDecisionResponse({ model: 3, answers: {}, usage: { input_tokens: 'x' } })).toEqual({
      model: '',
      answers: new Map(),
      usage: { input_tokens: 0, output_tokens: 0 },
    });
  });

  it.each<[string, unknown, string]>([
    ['no answers', { model: 'm' }, 'the response has no `answers`'],
    ['answers an array', { answers: [] }, 'the response has no `answers`'],
    ['body an array', [], 'the response has no `answers`'],
    ['answer not an object', { answers: { a: 3 } }, 'answers.a: expected an object'],
    ['choice without confidence', { answers: { a: { type: 'choice', choice: 'x' } } }, 'answers.a: malformed choice answer'],
    [
      'probability given as text',
      { answers: { d: { type: 'choice', choice: 'a', confidence: 1, probabilities: { a: '0.5' } } } },
      'answers.d.probabilities.a: expected a number',
    ],
    [
      'probabilities not an object',
      { answers: { d: { type: 'score', score: 1, confidence: 1, probabilities: [0.5] } } },
      'answers.d.probabilities: expected an object',
    ],
    ['score not finite', { answers: { s: { type: 'score', score: null, confidence: 1 } } }, 'answers.s: malformed score answer'],
    ['noul as text', { answers: { n: { type: 'noul', noul: '1' } } }, 'answers.n: malformed noul answer'],
    ['unknown type', { answers: { n: { type: 'rank' } } }, 'answers.n.type: unknown answer type "rank"'],
    ['no type', { answers: { n: {} } }, 'answers.n.type: unknown answer type undefined'],
    [
      'the first fault ends the parse',
      { answers: { a: { type: 'noul', noul: 1 }, b: 1, c: { type: 'x' } } },
      'answers.b: expected an object',
    ],
  ])('%s', (_name, body, message) => {
    expect(() => parseDecisionResponse(body)).toThrow(message);
  });
});

describe('postDecision', () => {
  const request = buildDecisionRequest('vane/d', 'ticket', [noul('esc')]);
  const ok = '{"model":"vane/d","answers":{"esc":{"type":"noul","noul":0.9}},"usage":{"input_tokens":5}}';

  function recorder(status: number, body: string) {
    const seen: { url: string; init?: FetchInit }[] = [];
    const fetchFn = async (url: string, init?: FetchInit) => {
      seen.push({ url, init });
      return new Response(body, { status });
    };
    return { seen, fetchFn };
  }

  async function failureOf(p: Promise<unknown>) {
    try {
      await p;
    } catch (e) {
      expect(e).toBeInstanceOf(DecisionError);
      return (e as DecisionError).failure;
    }
    throw new Error('expected a failure');
  }

  it('posts compact JSON with the bearer credential only when there is a token', async () => {
    const withKey = recorder(200, ok);
    const r = await postDecision({ baseUrl: 'https://mesh.test', token: 'k', label: 'mesh' }, request, undefined, withKey.fetchFn);
    expect(r.answers.get('esc')).toEqual({ type: 'noul', noul: 0.9 });
    expect(withKey.seen[0].url).toBe('https://mesh.test/v1/verdix');
    expect(withKey.seen[0].init).toMatchObject({
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer k' },
      body: '{"model":"vane/d","state":"ticket","questions":{"esc":{"type":"noul","instructions":"yes?"}}}',
    });

    for (const token of [null, '']) {
      const without = recorder(200, ok);
      await postDecision({ baseUrl: 'https://mesh.test', token, label: 'mesh' }, request, undefined, without.fetchFn);
      expect(without.seen[0].init?.headers).toEqual({ 'Content-Type': 'application/json' });
    }
  });

  it.each<[string, 'local' | 'mesh', () => Promise<Response>, object]>([
    ['no connection, local', 'local', () => Promise.reject(new TypeError('x')), { kind: 'error', message: 'cannot reach your node — is the daemon running?' }],
    ['no connection, mesh', 'mesh', () => Promise.reject(new TypeError('x')), { kind: 'error', message: 'cannot reach the mesh — check your connection and API key' }],
    ['not JSON', 'local', async () => new Response('<html>', { status: 200 }), { kind: 'error', message: 'the response was not JSON' }],
    [
      'malformed answer',
      'local',
      async () => new Response('{"answers":{"esc":{"type":"noul"}}}', { status: 200 }),
      { kind: 'error', message: 'unexpected response: answers.esc: malformed noul answer' },
    ],
    ['classified status', 'mesh', async () => new Response('', { status: 529 }), { kind: 'error', message: 'no node on the mesh could serve this model right now — retry shortly' }],
    [
      'body read fails',
      'local',
      async () => ({ status: 200, text: () => Promise.reject(new DOMException('aborted', 'AbortError')) }) as unknown as Response,
      { kind: 'error', message: 'cannot reach your node — is the daemon running?' },
    ],
  ])('%s', async (_name, label, answer, want) => {
    expect(await failureOf(postDecision({ baseUrl: 'http://x', token: null, label }, request, undefined, answer))).toEqual(want);
  });

  it('passes the abort signal to the transport', async () => {
    const controller = new AbortController();
    let signal: AbortSignal | undefined;
    await postDecision({ baseUrl: 'http://x', token: 't', label: 'local' }, request, controller.signal, async (_u, init) => {
      signal = init?.signal;
      return new Response(ok, { status: 200 });
    });
    expect(signal).toBe(controller.signal);
  });
});

describe('answerRows', () => {
  const questions = [
    { ...choice('dept', []), options: [newOption('billing', 'Payments'), newOption('constructor', ''), newOption('other', '')] },
    score('urgency', ['can wait', 'this week', 'today']),
    noul('esc', 'a human', 'a bot'),
    noul('plain'),
    noul('toString'),
    noul('valueOf'),
  ];
  const request = buildDecisionRequest('m', 's', questions);
  const response = parseDecisionResponse(
    JSON.parse(
      '{"answers":{' +
        '"dept":{"type":"choice","choice":"other","confidence":0.3,"probabilities":{"billing":0.6,"other":0.4}},' +
        '"urgency":{"type":"score","score":1.2,"confidence":0.5,"legend":{"1":"soon"},"probabilities":{"0":0.2,"1":0.4,"2":0.4}},' +
        '"esc":{"type":"noul","noul":0.5},"plain":{"type":"noul","noul":0.1},' +
        '"toString":{"type":"score","score":1,"confidence":1,"probabilities":{}},"extra":{"type":"noul","noul":1}}}',
    ),
  );

  it('follows the request, fills what the answer lacks and names a missing answer', () => {
    expect(answerRows(request, response)).toEqual([
      {
        id: 'dept',
        instructions: 'pick',
        type: 'choice',
        choice: 'other',
        confidence: 0.3,
        bars: [
          { key: 'billing', description: 'Payments', probability: 0.6 },
          { key: 'constructor', description: null, probability: 0 },
          { key: 'other', description: null, probability: 0.4 },
        ],
      },
      {
        id: 'urgency',
        instructions: 'rate',
        type: 'score',
        score: 1.2,
        maxLevel: 2,
        confidence: 0.5,
        bars: [
          { key: '0', description: 'can wait', probability: 0.2 },
          { key: '1', description: 'soon', probability: 0.4 },
          { key: '2', description: 'today', probability: 0.4 },
        ],
      },
      { id: 'esc', instructions: 'yes?', type: 'noul', probability: 0.5, whenTrue: 'a human', whenFalse: 'a bot' },
      { id: 'plain', instructions: 'yes?', type: 'noul', probability: 0.1, whenTrue: null, whenFalse: null },
      { id: 'toString', instructions: 'yes?', type: 'missing', expected: 'noul', got: 'score' },
      { id: 'valueOf', instructions: 'yes?', type: 'missing', expected: 'noul', got: null },
    ]);
  });
});

describe('formatProbability', () => {
  it.each([
    [0.5, '50.0%'],
    [0.123, '12.3%'],
    [1.2, '100.0%'],
    [-0.1, '0.0%'],
    [Number.NaN, '0.0%'],
  ])('%s -> %s', (p, want) => {
    expect(formatProbability(p)).toBe(want);
  });
});
