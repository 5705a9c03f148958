import { describe, expect, it } from 'vitest';
import type { StartOutcome } from '../../src/data/records';
import { HostError } from '../../src/host/core';
import { startLabel, startView, type StartResult } from '../../src/monitor/startOutcome';

const outcome = (over: Partial<StartOutcome>): StartResult => ({
  outcome: { ok: true, output: '', corv: '/home/u/.corvane/bin/corv', installed: false, ...over },
});

describe('start panel outcome', () => {
  it.each([
    ['nothing before the first start', false, null, { status: null, runtimeMissing: false, error: null, said: null }],
    [
      'a start under way',
      true,
      null,
      { status: { text: 'This takes a few seconds.', tone: 'dim' }, runtimeMissing: false, error: null, said: null },
    ],
    [
      'ok, with output left unsaid',
      false,
      outcome({ ok: true, output: 'daemon started\n' }),
      { status: { text: 'Started. Connecting…', tone: 'good' }, runtimeMissing: false, error: null, said: null },
    ],
    [
      'still coming up, with what the daemon said',
      false,
      outcome({ ok: false, output: '  waiting for the port\nstill waiting\n' }),
      {
        status: { text: 'Still coming up. This screen connects when it answers.', tone: 'warn' },
        runtimeMissing: false,
        error: null,
        said: 'waiting for the port\nstill waiting',
      },
    ],
    [
      'still coming up, silently',
      false,
      outcome({ ok: false, output: ' \n' }),
      {
        status: { text: 'Still coming up. This screen connects when it answers.', tone: 'warn' },
        runtimeMissing: false,
        error: null,
        said: null,
      },
    ],
    [
      'no runtime for this platform',
      false,
      outcome({ ok: false, output: 'error: Runtime Catalog has no entry for linux-riscv64' }),
      { status: null, runtimeMissing: true, error: null, said: 'error: Runtime Catalog has no entry for linux-riscv64' },
    ],
    [
      'a host failure with the tool output',
      false,
      { error: new HostError('run /x/corv up: permission denied\nsecond line') },
      { status: null, runtimeMissing: false, error: 'run /x/corv up: permission denied\nsecond line', said: null },
    ],
    ['a failure that is no error object', false, { error: 'plain text' }, { status: null, runtimeMissing: false, error: 'plain text', said: null }],
  ] as [string, boolean, StartResult | null, ReturnType<typeof startView>][])('%s', (_name, running, last, want) => {
    expect(startView(running, last)).toEqual(want);
  });

  it('labels the button by plan, then by progress', () => {
    const fresh = { plan: 'install-bundled', installed: null };
    expect(startLabel(fresh, false, false)).toBe('Install & start');
    expect(startLabel({ plan: 'use-installed', installed: null }, false, false)).toBe('Start the daemon');
    expect(startLabel(fresh, true, true)).toBe('Starting…');
    expect(startLabel(fresh, false, true)).toBe('Try again');
  });
});
