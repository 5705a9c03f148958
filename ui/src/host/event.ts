import { invoke } from './core';
import { getTransport, type Transport } from './transport';

export interface HostEvent<T> {
  event: string;
  id: number;
  payload: T;
}
export type EventCallback<T> = (event: HostEvent<T>) => void;
export type UnlistenFn = () => void;

const handlers = new Map<number, { event: string; handler: EventCallback<unknown> }>();
let subscribed: { transport: Transport; stop: () => void } | null = null;

function deliver(name: string, payload: string): void {
  let value: unknown = null;
  try {
    value = JSON.parse(payload);
  } catch {
    return;
  }
  for (const [id, entry] of Array.from(handlers)) {
    if (entry.event === name) entry.handler({ event: name, id, payload: value });
  }
}

// Events follow the transport in use; a new transport (tests) gets a new subscription.
function ensureSubscribed(): void {
  const transport = getTransport();
  if (subscribed?.transport === transport) return;
  subscribed?.stop();
  subscribed = { transport, stop: transport.subscribe(deliver) };
}

/** Calls `handler` for every event named `event` until the returned function is called. */
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  ensureSubscribed();
  const id = await invoke<number>('event|listen', { event });
  handlers.set(id, { event, handler: handler as EventCallback<unknown> });
  return () => {
    unlisten(event, id).catch(() => {});
  };
}

/** Stops the listener `eventId` of `event`. */
export async function unlisten(event: string, eventId: number): Promise<void> {
  if (!handlers.delete(eventId)) return;
  await invoke('event|unlisten', { event, eventId });
}

/** Raises an event; the page's own listeners receive it too. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  ensureSubscribed();
  await invoke('event|emit', payload === undefined ? { event } : { event, payload });
}
