import { fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Limits, NodeStatus } from '../../src/data/records';
import { formHost, LegacyHolder, type Answer } from './formHost';

const GiB = 1024 ** 3;
const limits: Limits = {
  serve_policy: 'idle-only',
  idle_after_seconds: 60,
  yield_grace_seconds: 2,
  serve_on_battery: false,
  max_temp_celsius: 85,
  schedule: ['22:00-08:00'],
  mesh_managed: true,
  max_disk_mb: 0,
  retention_days: 30,
  max_ram_mb: 0,
  idle_unload_seconds: 90,
};
const status = {
  disk: { dir: '/m', models_bytes: 100 * GiB, partial_bytes: 0, budget_bytes: 0, free_bytes: 400 * GiB },
  memory: { used_mb: 2048, budget_mb: 8192, total_mb: 16384 },
} as NodeStatus;

const spin = (name: string) => screen.getByRole('spinbutton', { name }) as HTMLInputElement;
const slider = (name: string) => screen.getByRole('slider', { name }) as HTMLInputElement;
const save = () => screen.getByRole('button', { name: /^(Save|Saving…)$/ }) as HTMLButtonElement;

async function setup(over: { limits?: unknown; put?: (b: Record<string, unknown>) => Answer; status?: NodeStatus | null } = {}) {
  const host = formHost({ limits: over.limits ?? limits, put: over.put });
  const onSaveError = vi.fn();
  host.render(<LegacyHolder status={over.status === undefined ? status : over.status} onSaveError={onSaveError} />);
  await screen.findByText('When to serve');
  return { ...host, onSaveError };
}

describe('the fixed limits form', () => {
  it('saves the always-sent keys and the budgets that changed, then takes the answer', async () => {
    const host = await setup();
    expect(save().disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: /^Always/ }));
    fireEvent.change(spin('Keep unused models for'), { target: { value: '2.7' } });
    fireEvent.click(screen.getByRole('switch', { name: 'Serve on battery' }));
    expect(save().disabled).toBe(false);
    fireEvent.click(save());
    await waitFor(() => expect(host.puts()).toHaveLength(1));
    expect(host.puts()[0]).toEqual({
      serve_policy: 'always',
      idle_after_seconds: 60,
      yield_grace_seconds: 2,
      serve_on_battery: true,
      max_temp_celsius: 85,
      schedule: ['22:00-08:00'],
      retention_days: 2,
    });
    await waitFor(() => expect(save().textContent).toBe('Save'));
    await waitFor(() => expect(save().disabled).toBe(true));
    expect(screen.queryByRole('button', { name: 'discard' })).toBeNull();
    expect(host.onSaveError).toHaveBeenLastCalledWith(null);
  });

  it('keeps the form changed and hands a refused save to the page', async () => {
    const host = await setup({ put: () => ({ status: 400, body: { error: { message: 'max_temp_celsius must be at most 110' } } }) });
    fireEvent.change(spin('Max temperature (°C)'), { target: { value: '120' } });
    fireEvent.click(save());
    await waitFor(() => expect(host.onSaveError).toHaveBeenCalledWith(expect.objectContaining({ message: 'max_temp_celsius must be at most 110' })));
    fireEvent.blur(spin('Max temperature (°C)'));
    expect(spin('Max temperature (°C)').value).toBe('120');
    expect(save().disabled).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'discard' }));
    expect(spin('Max temperature (°C)').value).toBe('85');
  });

  it.each([
    ['2.7', 2],
    ['-3', 0],
    ['', 0],
    ['abc', 0],
  ])('stores retention typed as %j as %i days', async (typed, days) => {
    const host = await setup();
    fireEvent.change(spin('Keep unused models for'), { target: { value: typed } });
    fireEvent.click(save());
    await waitFor(() => expect(host.puts()[0]?.retention_days).toBe(days));
  });

  it('edits the idle unload in whole minutes', async () => {
    const host = await setup();
    expect(spin('Unload idle models after').value).toBe('2'); // 90 s
    fireEvent.change(spin('Unload idle models after'), { target: { value: '1.5' } });
    fireEvent.click(save());
    await waitFor(() => expect(host.puts()[0]?.idle_unload_seconds).toBe(60));
  });

  it('slides the disk budget over the volume in whole gigabytes', async () => {
    const host = await setup();
    expect([slider('Disk budget').max, slider('Disk budget').value]).toEqual(['500', '0']);
    expect(screen.getByText('Disk budget · unlimited')).toBeTruthy();
    expect(screen.getByText('100 GB used now · 400 GB free on the volume. 0 = unlimited.')).toBeTruthy();
    expect(screen.getByText('Memory budget · auto (≈ 8.0 GB)')).toBeTruthy();
    fireEvent.change(slider('Disk budget'), { target: { value: '500' } });
    fireEvent.click(save());
    await waitFor(() => expect(host.puts()[0]?.max_disk_mb).toBe(512_000));
  });

  it('rests a budget beyond the volume at the slider end', async () => {
    await setup({ limits: { ...limits, max_disk_mb: 1_000_000 } });
    expect(slider('Disk budget').value).toBe('500');
  });

  it('shows the schedule only under the scheduled policy and sends it unchanged either way', async () => {
    const host = await setup();
    expect(screen.queryByRole('group', { name: 'Hours of the day to serve' })).toBeNull();
    expect(spin('Idle after').min).toBe('5');
    fireEvent.click(screen.getByRole('button', { name: /^On a schedule/ }));
    expect(screen.getByRole('group', { name: 'Hours of the day to serve' })).toBeTruthy();
    expect(screen.queryByRole('spinbutton', { name: 'Idle after' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /^Always/ }));
    expect(screen.queryByRole('group', { name: 'Hours of the day to serve' })).toBeNull();
    fireEvent.click(save());
    await waitFor(() => expect(host.puts()[0]).toMatchObject({ serve_policy: 'always', schedule: ['22:00-08:00'] }));
  });

  it('disables the storage fields of a daemon without storage limits and sends none of them', async () => {
    const { max_disk_mb: _d, retention_days: _r, max_ram_mb: _m, idle_unload_seconds: _i, mesh_managed: _mm, ...old } = limits;
    const host = await setup({ limits: old, status: null });
    expect(screen.getByText(/This daemon doesn't expose storage and memory limits yet/)).toBeTruthy();
    expect(slider('Disk budget').disabled).toBe(true);
    expect(spin('Keep unused models for').disabled).toBe(true);
    expect(slider('Memory budget').max).toBe('64');
    expect(screen.getByRole('switch', { name: 'Let the mesh manage my models' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.change(spin('Max temperature (°C)'), { target: { value: '90' } });
    fireEvent.click(save());
    await waitFor(() => expect(host.puts()).toHaveLength(1));
    expect(Object.keys(host.puts()[0])).toEqual(['serve_policy', 'idle_after_seconds', 'yield_grace_seconds', 'serve_on_battery', 'max_temp_celsius', 'schedule']);
  });

  it('counts a change made to the cache by something else, and discard takes it', async () => {
    const host = await setup();
    host.qc.setQueryData(['limits', 'http://127.0.0.1:7777'], { ...limits, serve_policy: 'scheduled', schedule: [] });
    await waitFor(() => expect(save().disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'discard' }));
    expect(screen.getByRole('button', { name: /^On a schedule/ }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByTestId('schedule-summary').textContent).toBe('No hours set — the node never serves.');
  });
});
