export const defaultToken: string;
export function sampleStatus(over?: Record<string, unknown>): Record<string, any>;
export function sampleCatalogEntry(id: string, size: number, over?: Record<string, unknown>): Record<string, any>;
export function oddAnswers(d: FakeDaemon): void;

export interface LoggedRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string | string[] | undefined>;
  body: string;
  at: number;
}

export interface ScriptedAnswer {
  status?: number;
  body?: unknown;
  /** Answered once this settles. */
  until?: Promise<unknown>;
  delay?: number;
  hang?: boolean;
  /** Close the connection without answering. */
  drop?: boolean;
  headers?: Record<string, string>;
}

export interface ChatReply {
  /** Event lines sent one after another, `gapMs` apart. */
  lines?: string[];
  gapMs?: number;
  /** Stop before the finish line until releaseChat(). */
  hold?: boolean;
  /** Answer with this status and body instead of a stream. */
  status?: number;
  body?: unknown;
}

export interface ChatRequest {
  body: any;
  headers: Record<string, string | string[] | undefined>;
  closedEarly: boolean;
}

export function chatEvents(opts?: {
  reasoning?: string[];
  content?: string[];
  finish?: string | null;
  usage?: { prompt_tokens?: number; completion_tokens?: number };
}): string[];

export interface FakeDaemon {
  chat: { replies: ChatReply[]; requests: ChatRequest[]; held: (() => void)[] };
  queueChat(...replies: ChatReply[]): void;
  releaseChat(): void;
  token: string;
  requireToken: boolean;
  data: Record<string, any>;
  log: LoggedRequest[];
  url: string;
  script(method: string, path: string, answer: ScriptedAnswer): void;
  unscript(method: string, path: string): void;
  reset(): void;
  requests(path: string, method?: string): LoggedRequest[];
  readonly openStreams: number;
  waitForStreams(n?: number): Promise<void>;
  push(text: string, pieces?: number | number[]): Promise<void>;
  pushEvent(name: string, payload: unknown, pieces?: number | number[]): Promise<void>;
  endStreams(): void;
  close(): Promise<void>;
}

export function startFakeDaemon(opts?: { port?: number; token?: string; requireToken?: boolean }): Promise<FakeDaemon>;
