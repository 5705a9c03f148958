import { channelTransport, hasWebChannel, type HostReply, type Transport } from './channel';

export type { HostReply, Transport };

const unavailable: Transport = {
  call: async () => ({ ok: false, payload: 'the host is not available' }),
  subscribe: () => () => {},
};

let current: Transport | null = null;

/** Puts a transport in place (the browser shim in tests); null returns to automatic selection. */
export function setTransport(transport: Transport | null): void {
  current = transport;
}

/** The transport in use: the one set, else the web channel when the page runs in the app. */
export function getTransport(): Transport {
  if (current) return current;
  if (hasWebChannel()) {
    current = channelTransport();
    return current;
  }
  return unavailable;
}
