// The application's own settings on the Settings screen: the preferences in web
// storage, launch at log-in, start minimized and the application's version.
import { useCallback, useEffect, useState } from 'react';
import { loadPrefs, prefsEvent, savePrefs, type Prefs } from '../data/prefs';
import { getVersion } from '../host/app';
import * as autostart from '../host/autostart';
import { invoke } from '../host/core';

/**
 * The preferences record and a setter for some of its members. A change is
 * laid over what storage holds at that moment, so members that others wrote
 * meanwhile (the tray's pause) are kept.
 */
export function usePrefs(): [Prefs, (patch: Partial<Prefs>) => void] {
  const [prefs, setPrefs] = useState(loadPrefs);
  useEffect(() => {
    const reload = () => setPrefs(loadPrefs());
    window.addEventListener(prefsEvent, reload);
    return () => window.removeEventListener(prefsEvent, reload);
  }, []);
  const update = useCallback((patch: Partial<Prefs>) => {
    const next = { ...loadPrefs(), ...patch };
    setPrefs(next);
    try {
      savePrefs(next);
    } catch {
      // storage refused: the change holds for this visit only
    }
  }, []);
  return [prefs, update];
}

const flag = (v: unknown) => (typeof v === 'boolean' ? v : null);

export interface AppFlags {
  /** null until the host has answered, and when it could not. */
  launchAtLogin: boolean | null;
  startMinimized: boolean | null;
  appVersion: string | null;
  setLaunchAtLogin: (on: boolean) => void;
  setStartMinimized: (on: boolean) => void;
}

/** Asks the host once per mount; a failed read or change leaves the value as it was, silently. */
export function useAppFlags(): AppFlags {
  const [launchAtLogin, setLaunch] = useState<boolean | null>(null);
  const [startMinimized, setMinimized] = useState<boolean | null>(null);
  const [appVersion, setVersion] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    const ignore = () => {};
    autostart.isEnabled().then((v) => live && setLaunch(flag(v)), ignore);
    invoke<boolean>('get_start_minimized').then((v) => live && setMinimized(flag(v)), ignore);
    getVersion().then((v) => live && setVersion(typeof v === 'string' && v !== '' ? v : null), ignore);
    return () => {
      live = false;
    };
  }, []);

  const setLaunchAtLogin = useCallback((on: boolean) => {
    (on ? autostart.enable() : autostart.disable())
      .then(() => autostart.isEnabled())
      .then((v) => setLaunch(flag(v)))
      .catch(() => {});
  }, []);

  const setStartMinimized = useCallback((on: boolean) => {
    invoke('set_start_minimized', { minimized: on }).then(
      () => setMinimized(on),
      () => {},
    );
  }, []);

  return { launchAtLogin, startMinimized, appVersion, setLaunchAtLogin, setStartMinimized };
}
