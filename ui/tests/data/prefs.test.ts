import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  defaultModelArg,
  defaultModelKey,
  defaultPrefs,
  loadDefaultModel,
  loadPrefs,
  prefsEvent,
  prefsKey,
  saveDefaultModel,
  savePrefs,
} from '../../src/data/prefs';

beforeEach(() => localStorage.clear());

describe('preferences', () => {
  it('gives a fresh copy of the defaults when nothing usable is stored', () => {
    const first = loadPrefs();
    expect(first).toEqual(defaultPrefs);
    first.chatParams.temperature = 2;
    first.meshApiKey = 'changed';
    expect(loadPrefs()).toEqual(defaultPrefs);
    for (const text of ['not json', '[1,2]', 'null', '"text"', '']) {
      localStorage.setItem(prefsKey, text);
      expect(loadPrefs()).toEqual(defaultPrefs);
    }
  });

  it('overlays stored members, chat parameters member by member, and keeps unknown members', () => {
    localStorage.setItem(prefsKey, JSON.stringify({ chatParams: { temperature: 1.2 }, future: { a: 1 } }));
    const p = loadPrefs();
    expect(p.chatParams).toEqual({ ...defaultPrefs.chatParams, temperature: 1.2 });
    expect(p.future).toEqual({ a: 1 });
    expect(p.trayTitle).toBe('models');
    savePrefs(p);
    expect(JSON.parse(localStorage.getItem(prefsKey)!).future).toEqual({ a: 1 });
  });

  it('falls back to the default for each stored member of the wrong type', () => {
    localStorage.setItem(
      prefsKey,
      JSON.stringify({
        meshApiKey: 42,
        notifyMeshChanges: 'no',
        trayTitle: 'memory',
        trayPausedFrom: 'always',
        chatParams: { temperature: '0.2', seed: 7, thinking: null, stop: 'END' },
      }),
    );
    const p = loadPrefs();
    expect(p).toMatchObject({ meshApiKey: '', notifyMeshChanges: true, trayTitle: 'memory', trayPausedFrom: null });
    expect(p.chatParams).toEqual({ ...defaultPrefs.chatParams, seed: 7, stop: 'END' });
    localStorage.setItem(prefsKey, JSON.stringify({ chatParams: 'hot', trayPausedFrom: { serve_policy: 'always', schedule: [] } }));
    expect(loadPrefs()).toMatchObject({ chatParams: defaultPrefs.chatParams, trayPausedFrom: { serve_policy: 'always', schedule: [] } });
  });

  it('announces every save once, and nothing when storage refuses it', () => {
    const heard = vi.fn();
    window.addEventListener(prefsEvent, heard);
    savePrefs(loadPrefs());
    savePrefs({ ...loadPrefs(), trayTitle: 'none' });
    expect(heard).toHaveBeenCalledTimes(2);
    expect(loadPrefs().trayTitle).toBe('none');
    vi.stubGlobal('localStorage', {
      getItem: () => null,
      setItem: () => {
        throw new Error('quota');
      },
    });
    expect(() => savePrefs(loadPrefs())).toThrow('quota');
    expect(heard).toHaveBeenCalledTimes(2);
    vi.unstubAllGlobals();
    window.removeEventListener(prefsEvent, heard);
  });
});

describe('unreadable storage', () => {
  it('gives the defaults and no default model', () => {
    vi.stubGlobal('localStorage', {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
      removeItem: () => {
        throw new Error('denied');
      },
    });
    expect(loadPrefs()).toEqual(defaultPrefs);
    expect(loadDefaultModel()).toBeNull();
    expect(() => saveDefaultModel('m')).not.toThrow();
    vi.unstubAllGlobals();
  });
});

describe('default model', () => {
  it('stores a non-empty id and removes the key for an empty one', () => {
    expect(loadDefaultModel()).toBeNull();
    saveDefaultModel('m1');
    expect(loadDefaultModel()).toBe('m1');
    saveDefaultModel('');
    expect(localStorage.getItem(defaultModelKey)).toBeNull();
  });

  it('builds the defaultModel argument', () => {
    expect(defaultModelArg(null, true)).toBe('none');
    expect(defaultModelArg('', false)).toBeUndefined();
    expect(defaultModelArg('m1', true)).toBe('m1');
  });
});
