import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createNotifier, meshChangeNotice, type NotificationApi } from '../../src/data/notify';
import { loadPrefs, savePrefs } from '../../src/data/prefs';
import type { ActivityEvent } from '../../src/data/records';

const ev = (over: Partial<ActivityEvent>): ActivityEvent => ({ time: 't', kind: 'evicted', actor: 'mesh', message: 'm1 removed', ...over });

function fakeApi(granted: boolean, answer = 'granted') {
  return {
    isPermissionGranted: vi.fn(async () => granted),
    requestPermission: vi.fn(async () => answer),
    sendNotification: vi.fn(),
  } satisfies NotificationApi;
}

beforeEach(() => localStorage.clear());

describe('mesh change notices', () => {
  it.each([
    [ev({ kind: 'download_started' }), 'The mesh is downloading a model to this machine', 'm1 removed'],
    [ev({ detail: 'disk budget' }), 'The mesh removed a model from this machine', 'm1 removed — disk budget'],
    [ev({ actor: 'operator', detail: 'over budget' }), 'A model was removed to stay within your limits', 'm1 removed — over budget'],
  ])('%#', (event, title, body) => {
    expect(meshChangeNotice(event)).toEqual({ title, body });
  });

  it('gives none for other events', () => {
    expect(meshChangeNotice(ev({ kind: 'download_started', actor: 'operator' }))).toBeNull();
    expect(meshChangeNotice(ev({ kind: 'loaded' }))).toBeNull();
  });
});

describe('notifier', () => {
  it('asks for permission at most once per page life', async () => {
    const api = fakeApi(false, 'denied');
    const n = createNotifier(api);
    expect(await Promise.all([n.ensureNotifyPermission(), n.ensureNotifyPermission()])).toEqual([false, false]);
    await n.notify('a', 'b');
    expect(api.requestPermission).toHaveBeenCalledTimes(1);
    expect(api.sendNotification).not.toHaveBeenCalled();
  });

  it('shows notifications once granted and swallows every failure', async () => {
    const api = fakeApi(false, 'granted');
    const n = createNotifier(api);
    await n.notify('title', 'body');
    expect(api.sendNotification).toHaveBeenCalledWith({ title: 'title', body: 'body' });
    api.sendNotification.mockImplementation(() => {
      throw new Error('no bus');
    });
    await expect(n.notify('x')).resolves.toBeUndefined();
    const broken = createNotifier({ ...api, isPermissionGranted: () => Promise.reject(new Error('x')) });
    expect(await broken.ensureNotifyPermission()).toBe(false);
  });

  it('notifies mesh changes only when wanted, asking nothing otherwise', async () => {
    const api = fakeApi(false);
    const n = createNotifier(api);
    savePrefs({ ...loadPrefs(), notifyMeshChanges: false });
    await n.notifyMeshChange(ev({}));
    expect(api.isPermissionGranted).not.toHaveBeenCalled();
    expect(api.requestPermission).not.toHaveBeenCalled();
    savePrefs({ ...loadPrefs(), notifyMeshChanges: true });
    await n.notifyMeshChange(ev({ kind: 'loaded' }));
    expect(api.isPermissionGranted).not.toHaveBeenCalled();
    await n.notifyMeshChange(ev({}));
    expect(api.sendNotification).toHaveBeenCalledWith({ title: 'The mesh removed a model from this machine', body: 'm1 removed' });
  });
});
