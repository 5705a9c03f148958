import { getTransport } from './transport';

/** A command that failed on the host; the message is the host's text, unchanged. */
export class HostError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'HostError';
  }
}

/**
 * Calls an application command ("node_connection") or a service command
 * ("sql|select") with an argument object; resolves with the reply's value and
 * rejects with a HostError carrying the host's text.
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const reply = await getTransport().call(cmd, JSON.stringify(args));
  if (!reply.ok) throw new HostError(reply.payload);
  return JSON.parse(reply.payload) as T;
}
