// Sends the tray model to the host: only when its JSON text changed, and at
// most once a second, the newest model of a burst winning.
import { useEffect, useRef } from 'react';
import { invoke } from '../host/core';
import type { TrayModel } from './trayModel';

export const trayApplySpacingMs = 1000;

export function useTrayApply(model: TrayModel): void {
  const last = useRef({ at: 0, text: '' });
  const text = JSON.stringify(model);

  // Runs only when the text changes; `model` is then the one that gave it.
  useEffect(() => {
    if (text === last.current.text) return;
    const send = () => {
      last.current = { at: Date.now(), text };
      // The host's failure is dropped; the next change is sent as usual.
      invoke('tray_apply', { model }).catch(() => undefined);
    };
    const wait = trayApplySpacingMs - (Date.now() - last.current.at);
    if (wait <= 0) {
      send();
      return;
    }
    const timer = setTimeout(send, wait);
    return () => clearTimeout(timer);
  }, [text]);
}
