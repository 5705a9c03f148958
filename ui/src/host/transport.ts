import { channelTransport, hasWebChannel } from './channel';

/** One reply of the host: the JSON text of the value, or the plain error text. */
export interface HostReply {
  ok: boolean;
  payload: string;
}

/** The way calls reach the host and events come back. */
export interface Transport {
  /** Calls a command ("node_connection") or a service command ("sql|select") with the JSON text of its arguments. */
  call(name: string, args: string): Promise<HostReply>;
  /** Receives every host-to-page event (name and JSON text of the payload); returns the unsubscribe function. */
  subscribe(handler: (name: string, payload: string) => void): () => void;
}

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
