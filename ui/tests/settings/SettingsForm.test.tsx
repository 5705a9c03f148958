import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NodeStatus } from '../../src/data/records';
import { advancedStorageKey } from '../../src/settings/SettingsForm';
import { formHost, SchemaHolder, type Answer } from './formHost';

const descriptors = [
  { key: 'serve_policy', config_key: 'governor.serve_policy', tier: 'common', type: 'enum', title: 'Serving policy', options: ['idle-only', 'always', 'scheduled'], configured: 'scheduled' },
  { key: 'schedule', config_key: 'governor.schedule', tier: 'common', type: 'string_list', title: 'Schedule', configured: ['22:00-08:00'] },
  { key: 'idle_after_seconds', config_key: 'governor.idle_after_seconds', tier: 'common', type: 'integer', unit: 'seconds', title: 'Idle after', min: 5, configured: 120 },
  { key: 'parallel_slots', config_key: 'runtime.parallel_slots', tier: 'common', type: 'integer', unit: 'slots', title: 'Parallel requests', min: 1, max: 8, configured: 2, effective: 2 },
  { key: 'max_ram_mb', config_key: 'budget.max_ram_mb', tier: 'common', type: 'integer', unit: 'MB', title: 'Memory budget', zero_means: 'auto', configured: 0, effective: 8192 },
  { key: 'idle_unload_seconds', config_key: 'models.idle_unload_seconds', tier: 'common', type: 'integer', unit: 'seconds', title: 'Unload idle models after', zero_means: 'never', configured: 0, effective: 900 },
  { key: 'kv_cache_type', config_key: 'runtime.kv_cache_type', tier: 'advanced', type: 'enum', title: 'KV cache type', options: ['f16', 'q8_0'], configured: 'q4_0', apply: 'reload' },
  { key: 'trusted_peers', config_key: 'mesh.trusted_peers', tier: 'advanced', type: 'string_list', title: 'Trusted peers', configured: ['a.example'] },
  { key: 'gpu_layers', config_key: 'runtime.gpu_layers', type: 'integer', title: 'GPU layers', configured: 99, effective: 80, pending_restart: true, apply: 'restart' },
];
const limits = { serve_policy: 'scheduled', schedule: ['22:00-08:00'], idle_after_seconds: 120, settings: descriptors };

const row = (key: string) => document.querySelector(`[data-setting="${key}"]`) as HTMLElement;
const field = (name: string) => screen.getByRole('spinbutton', { name }) as HTMLInputElement;
const saveButton = () => screen.getByRole('button', { name: /^(Save|Saving…)$/ });
const openAdvanced = () => fireEvent.click(screen.getByRole('button', { name: /Advanced/ }));

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

async function setup(put?: (body: Record<string, unknown>) => Answer | Promise<Answer>, status?: NodeStatus | null) {
  const host = formHost({ limits, put });
  const restart = { run: vi.fn(), pending: false, error: null as string | null };
  const view = host.render(<SchemaHolder restart={restart} status={status} />);
  await screen.findByText('When to serve');
  return { ...host, view, restart };
}

describe('saving', () => {
  it('shows the saved value at once and sends the always-sent keys with what changed', async () => {
    let answer!: (a: Answer) => void;
    const host = await setup(() => new Promise((resolve) => (answer = resolve)));
    fireEvent.change(field('Parallel requests'), { target: { value: '2.5' } });
    expect(screen.getByText('1 unsaved change. Only what you changed is sent.')).toBeTruthy();
    fireEvent.click(saveButton());

    await waitFor(() => expect(host.puts()).toHaveLength(1));
    expect(host.puts()[0]).toEqual({ serve_policy: 'scheduled', idle_after_seconds: 120, schedule: ['22:00-08:00'], parallel_slots: 3 });
    // While the daemon thinks: the cache already holds the saved value, nothing counts as unsaved.
    expect(host.cachedLimits()?.settings?.[3]).toMatchObject({ key: 'parallel_slots', configured: 3 });
    expect('effective' in (host.cachedLimits()?.settings?.[3] ?? {})).toBe(false);
    expect(saveButton().textContent).toBe('Saving…');
    expect(screen.getByText('Settings are saved by the daemon and survive restarts.')).toBeTruthy();

    const saved = { ...limits, settings: descriptors.map((d) => (d.key === 'parallel_slots' ? { ...d, configured: 3, effective: 3 } : d)) };
    await act(async () => answer({ status: 200, body: saved }));
    await waitFor(() => expect(saveButton().textContent).toBe('Save'));
    expect(host.cachedLimits()).toEqual(saved);
    expect(within(row('parallel_slots')).getByText('Running with 3 slots.')).toBeTruthy();
    expect((saveButton() as HTMLButtonElement).disabled).toBe(true);
  });

  it("puts a refused save's message under the setting it names and keeps the user's input", async () => {
    const message = 'parallel_slots: at most 4 on this machine';
    const host = await setup(() => ({ status: 400, body: { error: { message } } }));
    fireEvent.change(field('Parallel requests'), { target: { value: '6' } });
    fireEvent.click(saveButton());

    const alert = await within(row('parallel_slots')).findByRole('alert');
    expect(alert.textContent).toBe(message);
    fireEvent.blur(field('Parallel requests'));
    expect(field('Parallel requests').value).toBe('6');
    expect(field('Parallel requests').className).toContain('border-bad');
    expect(host.cachedLimits()?.settings?.[3]).toMatchObject({ configured: 2, effective: 2 });
    expect(screen.getByText('1 unsaved change. Only what you changed is sent.')).toBeTruthy();
    expect((saveButton() as HTMLButtonElement).disabled).toBe(false);

    fireEvent.change(field('Parallel requests'), { target: { value: '4' } });
    expect(within(row('parallel_slots')).queryByRole('alert')).toBeNull();
  });

  it('shows a message that names no setting under the form until anything is edited', async () => {
    await setup(() => ({ status: 400, body: { error: { message: 'the config file is read-only' } } }));
    fireEvent.change(field('Parallel requests'), { target: { value: '3' } });
    fireEvent.click(saveButton());
    expect((await screen.findByRole('alert')).textContent).toBe('The daemon did not accept that: the config file is read-only');
    fireEvent.change(field('Unload idle models after'), { target: { value: '5' } });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('opens Advanced for a refused advanced setting without remembering it open', async () => {
    await setup(() => ({ status: 400, body: { error: { message: 'kv_cache_type q8_0 needs flash attention' } } }));
    expect(screen.queryByRole('combobox', { name: 'KV cache type' })).toBeNull();
    fireEvent.change(field('Parallel requests'), { target: { value: '3' } });
    fireEvent.click(saveButton());
    await waitFor(() => expect(row('kv_cache_type')).toBeTruthy());
    expect(within(row('kv_cache_type')).getByRole('alert').textContent).toBe('kv_cache_type q8_0 needs flash attention');
    expect(localStorage.getItem(advancedStorageKey)).toBeNull();
  });

  it('blocks saving on an invalid value, also one the user did not touch', async () => {
    await setup();
    fireEvent.change(field('Parallel requests'), { target: { value: '0' } });
    expect(within(row('parallel_slots')).getByRole('alert').textContent).toBe('At least 1 slot.');
    expect((saveButton() as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'discard' }));
    expect(within(row('parallel_slots')).queryByRole('alert')).toBeNull();
    expect(screen.queryByRole('button', { name: 'discard' })).toBeNull();
  });
});

describe('controls', () => {
  it('edits a zero-meaning number in its unit, with a button for the zero', async () => {
    const host = await setup();
    const minutes = field('Unload idle models after');
    expect(minutes.value).toBe('');
    expect(minutes.placeholder).toBe('15');
    const never = within(row('idle_unload_seconds')).getByRole('button', { name: 'Never' });
    expect(never.getAttribute('aria-pressed')).toBe('true');
    expect(never.title).toBe('Set a number instead of never');
    fireEvent.click(never);
    expect(field('Unload idle models after').value).toBe('15'); // leaves zero mode with the effective 900 s
    expect(never.title).toBe('Back to never (0)');

    fireEvent.change(field('Unload idle models after'), { target: { value: '2.5' } });
    fireEvent.click(saveButton());
    await waitFor(() => expect(host.puts()[0]).toMatchObject({ idle_unload_seconds: 150 }));
  });

  it('switches to zero mode when a zero-meaning field is emptied, and ignores emptying any other', async () => {
    await setup();
    fireEvent.click(within(row('idle_unload_seconds')).getByRole('button', { name: 'Never' }));
    fireEvent.change(field('Unload idle models after'), { target: { value: '' } });
    fireEvent.blur(field('Unload idle models after'));
    expect(field('Unload idle models after').value).toBe('');
    expect(field('Unload idle models after').placeholder).toBe('15');
    expect(within(row('idle_unload_seconds')).getByRole('button', { name: 'Never' }).getAttribute('aria-pressed')).toBe('true');

    fireEvent.change(field('Parallel requests'), { target: { value: '' } });
    fireEvent.blur(field('Parallel requests'));
    expect(field('Parallel requests').value).toBe('2');
    expect(screen.getByText('Settings are saved by the daemon and survive restarts.')).toBeTruthy();
  });

  it('writes the range of a bounded field in its tooltip', async () => {
    await setup();
    expect(field('Parallel requests').title).toBe('1–8');
    expect(field('Parallel requests').step).toBe('1');
    expect(field('Unload idle models after').step).toBe('any');
  });

  it('offers a configured choice that is not among the options first, until another is picked', async () => {
    await setup();
    openAdvanced();
    const select = screen.getByRole('combobox', { name: 'KV cache type' }) as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => o.value)).toEqual(['q4_0', 'f16', 'q8_0']);
    expect(select.value).toBe('q4_0');
    fireEvent.change(select, { target: { value: 'f16' } });
    expect(Array.from(select.options).map((o) => o.value)).toEqual(['f16', 'q8_0']);
    expect(within(row('kv_cache_type')).getByText('applies on next model load')).toBeTruthy();
  });

  it('adds and removes list entries', async () => {
    const host = await setup();
    openAdvanced();
    const input = screen.getByRole('textbox', { name: 'Add to Trusted peers' }) as HTMLInputElement;
    const add = within(row('trusted_peers')).getByRole('button', { name: 'add' }) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    fireEvent.change(input, { target: { value: ' b.example ' } });
    expect(fireEvent.keyDown(input, { key: 'Enter' })).toBe(false);
    expect(input.value).toBe('');
    fireEvent.change(input, { target: { value: 'a.example' } });
    fireEvent.click(add);
    expect(input.value).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'Remove a.example' }));
    fireEvent.click(saveButton());
    await waitFor(() => expect(host.puts()[0]).toMatchObject({ trusted_peers: ['b.example'] }));
  });

  it('shows and hides the rows of the chosen policy, and still sends the hidden schedule', async () => {
    const host = await setup();
    expect(row('schedule')).toBeTruthy();
    expect(row('idle_after_seconds')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /^Always/ }));
    expect(row('schedule')).toBeNull();
    expect(row('idle_after_seconds')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /^While I'm away/ }));
    expect(row('idle_after_seconds')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /^Always/ }));
    fireEvent.click(saveButton());
    await waitFor(() => expect(host.puts()[0]).toEqual({ serve_policy: 'always', idle_after_seconds: 120, schedule: ['22:00-08:00'] }));
  });

  it('slides a memory budget without memory facts from 0 to 64 GB', async () => {
    await setup(undefined, null);
    const slider = within(row('max_ram_mb')).getByRole('slider') as HTMLInputElement;
    expect([slider.min, slider.max, slider.value]).toEqual(['0', '64', '0']);
    expect(within(row('max_ram_mb')).getByText('Auto')).toBeTruthy();
    fireEvent.change(slider, { target: { value: '12' } });
    expect(within(row('max_ram_mb')).getByText('12 GB')).toBeTruthy();
  });
});

describe('restarts and the Advanced section', () => {
  it('lists what waits for a restart and runs it from the banner and the row', async () => {
    const { restart } = await setup();
    expect(screen.getByText('Saved, and used from the next daemon start: GPU layers.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Restart daemon' }));
    expect(restart.run).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: /Advanced/ }).textContent).toBe('▸Advanced3 settings · 1 waiting for a restart');
    openAdvanced();
    expect(within(row('gpu_layers')).getByText('Running with 80 until the daemon restarts.')).toBeTruthy();
    expect(within(row('gpu_layers')).getByText(/Restart the daemon to apply/)).toBeTruthy();
    fireEvent.click(within(row('gpu_layers')).getByRole('button', { name: 'Restart daemon' }));
    expect(restart.run).toHaveBeenCalledTimes(2);
  });

  it('counts unsaved advanced edits while closed and remembers whether it is open', async () => {
    await setup();
    const header = () => screen.getByRole('button', { name: /Advanced/ });
    openAdvanced();
    expect(localStorage.getItem(advancedStorageKey)).toBe('open');
    fireEvent.change(screen.getByRole('spinbutton', { name: 'GPU layers' }), { target: { value: '40' } });
    openAdvanced();
    expect(localStorage.getItem(advancedStorageKey)).toBe('closed');
    expect(header().textContent).toBe('▸Advanced3 settings · 1 unsaved · 1 waiting for a restart');
    openAdvanced();
    expect(header().textContent).toBe('▾Advanced3 settings');
    expect(screen.getByText(/There is no config.toml yet; create/).textContent).toContain('/c/config.toml by hand');
  });

  it('starts open when it was left open', async () => {
    localStorage.setItem(advancedStorageKey, 'open');
    await setup();
    expect(row('gpu_layers')).toBeTruthy();
  });
});
