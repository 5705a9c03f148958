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

interface Signal<A extends unknown[]> {
  connect(handler: (...args: A) => void): void;
}

/** The host object "corvane" as the web channel presents it. */
export interface HostObject {
  call(id: number, name: string, args: string): void;
  replied: Signal<[number, boolean, string]>;
  event: Signal<[string, string]>;
}

declare global {
  interface Window {
    qt?: { webChannelTransport?: unknown };
    /** The host object as the host's own page scripts already connected it. */
    __corvaneBridge?: Promise<HostObject>;
  }
}

/** Whether the page runs inside the app: the engine's channel transport is there. */
export function hasWebChannel(): boolean {
  if (typeof window === 'undefined') return false;
  return !!window.__corvaneBridge || !!window.qt;
}

/**
 * A transport over the host object: calls carry an id unique for the page's
 * life, and replies are matched back by id, in whatever order they come. The
 * host object outlives a reload and still replies to the earlier page's calls,
 * so each page starts its ids at a random point far from any other's.
 */
export function createChannelTransport(host: Promise<HostObject>): Transport {
  let nextId = 1 + Math.floor(Math.random() * 2 ** 50);
  const pending = new Map<number, (reply: HostReply) => void>();
  const listeners = new Set<(name: string, payload: string) => void>();
  const ready = host.then((object) => {
    object.replied.connect((id, ok, payload) => {
      const resolve = pending.get(id);
      if (!resolve) return;
      pending.delete(id);
      resolve({ ok, payload });
    });
    object.event.connect((name, payload) => {
      for (const listener of Array.from(listeners)) listener(name, payload);
    });
    return object;
  });
  return {
    async call(name, args) {
      const object = await ready;
      const id = nextId++;
      return new Promise<HostReply>((resolve) => {
        pending.set(id, resolve);
        object.call(id, name, args);
      });
    },
    subscribe(handler) {
      listeners.add(handler);
      return () => {
        listeners.delete(handler);
      };
    },
  };
}

/**
 * The transport over the channel the host's page script opens and publishes as
 * `__corvaneBridge`. The page never opens a second channel (it would take the
 * first one's messages away); it waits for the script, which can run after the
 * page's own module.
 */
export function channelTransport(): Transport {
  const host = new Promise<HostObject>((resolve) => {
    (function wait() {
      if (window.__corvaneBridge) window.__corvaneBridge.then(resolve);
      else setTimeout(wait, 5);
    })();
  });
  return createChannelTransport(host);
}
