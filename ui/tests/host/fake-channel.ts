import type { HostObject } from '../../src/host/channel';

export interface SentCall {
  id: number;
  name: string;
  args: Record<string, unknown>;
}

/** A stand-in for the host object on the web channel: records calls, replies when told. */
export class FakeHostObject implements HostObject {
  readonly sent: SentCall[] = [];
  private repliedHandlers: ((id: number, ok: boolean, payload: string) => void)[] = [];
  private eventHandlers: ((name: string, payload: string) => void)[] = [];
  private waiters: (() => void)[] = [];

  /** Answers calls by name as they arrive, when set. */
  auto: ((call: SentCall) => { ok: boolean; value: unknown } | undefined) | null = null;

  replied = { connect: (h: (id: number, ok: boolean, payload: string) => void) => void this.repliedHandlers.push(h) };
  event = { connect: (h: (name: string, payload: string) => void) => void this.eventHandlers.push(h) };

  call(id: number, name: string, args: string): void {
    const call = { id, name, args: JSON.parse(args) as Record<string, unknown> };
    this.sent.push(call);
    for (const w of this.waiters.splice(0)) w();
    const answer = this.auto?.(call);
    if (answer) queueMicrotask(() => this.reply(id, answer.ok, answer.value));
  }

  reply(id: number, ok: boolean, value: unknown): void {
    const payload = ok ? JSON.stringify(value) : String(value);
    for (const h of this.repliedHandlers) h(id, ok, payload);
  }

  emit(name: string, payload: unknown): void {
    for (const h of this.eventHandlers) h(name, JSON.stringify(payload));
  }

  /** Resolves once a call named `name` (the nth, counting from 1) was sent. */
  async next(name: string, nth = 1): Promise<SentCall> {
    for (;;) {
      const found = this.sent.filter((c) => c.name === name);
      if (found.length >= nth) return found[nth - 1];
      await new Promise<void>((resolve) => this.waiters.push(resolve));
    }
  }
}
