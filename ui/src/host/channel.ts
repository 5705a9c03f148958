import type { HostReply, Transport } from './transport';

interface Signal<A extends unknown[]> {
  connect(handler: (...args: A) => void): void;
}

/** The host object "corvane" as the web channel presents it. */
export interface HostObject {
  call(id: number, name: string, args: string): void;
  replied: Signal<[number, boolean, string]>;
  event: Signal<[string, string]>;
}

type WebChannelConstructor = new (
  transport: unknown,
  ready: (channel: { objects: Record<string, unknown> }) => void,
) => unknown;

declare global {
  interface Window {
    qt?: { webChannelTransport?: unknown };
    QWebChannel?: WebChannelConstructor;
    /** The host object as the host's own page scripts already connected it. */
    __corvaneBridge?: Promise<HostObject>;
  }
}

/** Whether the page runs inside the app, with the host's channel injected. */
export function hasWebChannel(): boolean {
  if (typeof window === 'undefined') return false;
  return !!window.__corvaneBridge || (!!window.qt?.webChannelTransport && !!window.QWebChannel);
}

/**
 * A transport over the host object: calls carry an id unique for the page's
 * life, and replies are matched back by id, in whatever order they come.
 */
export function createChannelTransport(host: Promise<HostObject>): Transport {
  let nextId = 1;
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
 * The transport over the channel the host injected into the page. A channel
 * the host's page scripts already opened is shared: a second channel on the
 * same transport would take its messages away.
 */
export function channelTransport(): Transport {
  const host =
    window.__corvaneBridge ??
    new Promise<HostObject>((resolve) => {
      const Channel = window.QWebChannel as WebChannelConstructor;
      new Channel(window.qt?.webChannelTransport, (channel) => resolve(channel.objects.corvane as HostObject));
    });
  return createChannelTransport(host);
}
