// The client of the daemon's local REST API. Every request goes through the
// host's HTTP service; failures come out as one of four error kinds.
import { fetch as hostFetch } from '../host/http';
import type { Earnings, Limits, LogList } from './records';
import {
  isPlainObject,
  readActivityList,
  readCatalogList,
  readModelList,
  readStatus,
  readUpdateInfo,
  type NodeStatus,
  type UpdateInfo,
} from './records';
import { normalizeRequests, requestHistoryCap, type RequestHistory } from './requests';

export const defaultBaseUrl = 'http://127.0.0.1:7777';

export interface FetchInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  signal?: AbortSignal;
}

/** The host's HTTP service, or a stand-in with the same shape in tests. */
export type FetchFn = (url: string, init?: FetchInit) => Promise<Response>;

/** The request never got an answer (no connection, refused by the host, aborted). */
export class UnreachableError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'UnreachableError';
  }
}

/** The daemon answered 401. */
export class AuthError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'AuthError';
  }
}

/** The daemon lacks the endpoint: 501, or 404 with a body that is not JSON. */
export class NotSupportedError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'NotSupportedError';
  }
}

/** Any other failed answer. */
export class DaemonError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'DaemonError';
  }
}

/** Most characters of an error body that a message carries. */
export const errorBodyLimit = 300;

function errorMessageOf(text: string): { json: boolean; message: string } {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { json: false, message: text.slice(0, errorBodyLimit) };
  }
  let message = text;
  if (isPlainObject(parsed) && isPlainObject(parsed.error)) {
    const m = parsed.error.message;
    if (m !== undefined && m !== null) message = String(m);
  }
  return { json: true, message: message.slice(0, errorBodyLimit) };
}

const enc = encodeURIComponent;

/** A success answer that is not the record asked for. */
function unreadable(what: string): never {
  throw new DaemonError(`the daemon's ${what} answer could not be read`);
}

export class DaemonClient {
  readonly baseUrl: string;
  readonly token: string | null;
  /** The transport this client sends through; the event stream uses the same. */
  readonly fetchFn: FetchFn;

  constructor(baseUrl: string, token: string | null, fetchFn: FetchFn = hostFetch) {
    this.baseUrl = baseUrl;
    this.token = token;
    this.fetchFn = fetchFn;
  }

  async req<T = unknown>(path: string, init: FetchInit = {}): Promise<T> {
    const headers: Record<string, string> = {};
    for (const [name, value] of Object.entries(init.headers ?? {})) {
      const lower = name.toLowerCase();
      if (lower === 'content-type') continue;
      if (lower === 'authorization' && this.token) continue;
      headers[name] = value;
    }
    if (this.token) headers.Authorization = `Bearer ${this.token}`;
    headers['Content-Type'] = 'application/json';

    const unreachable = () => new UnreachableError(`cannot reach the daemon at ${this.baseUrl}`);
    let res: Response;
    try {
      res = await this.fetchFn(this.baseUrl + path, {
        method: init.method ?? 'GET',
        headers,
        body: init.body,
        signal: init.signal,
      });
    } catch {
      throw unreachable();
    }

    if (res.status === 401) {
      throw new AuthError(this.token ? 'token rejected by the daemon' : 'no token found');
    }

    let text: string;
    try {
      text = await res.text();
    } catch {
      throw unreachable();
    }

    if (res.status < 200 || res.status > 299) {
      // Classify on the whole body; only the message is cut.
      const { json, message } = errorMessageOf(text);
      if (res.status === 501 || (res.status === 404 && !json)) {
        throw new NotSupportedError(message || 'not supported by this daemon');
      }
      throw new DaemonError(message || String(res.status));
    }

    // An empty success body (204 and the like) is no content, not bad JSON.
    if (text.trim() === '') return null as T;
    try {
      return JSON.parse(text) as T;
    } catch (e) {
      throw new DaemonError(e instanceof Error ? e.message : String(e));
    }
  }

  private send<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
    return this.req<T>(path, { method, body: body === undefined ? undefined : JSON.stringify(body) });
  }

  async status(): Promise<NodeStatus> {
    return readStatus(await this.send('GET', '/api/v1/status')) ?? unreadable('status');
  }
  earnings() {
    return this.send<Earnings>('GET', '/api/v1/earnings');
  }
  async models() {
    return readModelList(await this.send('GET', '/api/v1/models'));
  }
  limits() {
    return this.send<Limits>('GET', '/api/v1/limits');
  }
  putLimits(body: Partial<Limits>) {
    return this.send<Limits>('PUT', '/api/v1/limits', body);
  }
  putSettings(body: Record<string, unknown>) {
    return this.send<Limits>('PUT', '/api/v1/limits', body);
  }
  pin(id: string, pinned: boolean) {
    return this.send('POST', `/api/v1/models/${enc(id)}/pin`, { pinned });
  }
  removeModel(id: string) {
    return this.send('DELETE', `/api/v1/models/${enc(id)}`);
  }
  logs(n = 500) {
    return this.send<LogList>('GET', `/api/v1/logs?n=${n}`);
  }
  openaiModels() {
    return this.send('GET', '/v1/models');
  }
  async catalog(refresh = false) {
    return readCatalogList(await this.send('GET', refresh ? '/api/v1/catalog?refresh=true' : '/api/v1/catalog'));
  }
  download(id: string) {
    return this.send('POST', `/api/v1/models/${enc(id)}/download`);
  }
  cancelDownload(id: string) {
    return this.send('DELETE', `/api/v1/models/${enc(id)}/download`);
  }
  loadModel(id: string) {
    return this.send('POST', `/api/v1/models/${enc(id)}/load`);
  }
  unloadModel(id: string) {
    return this.send('POST', `/api/v1/models/${enc(id)}/unload`);
  }
  setDefaultModel(id: string) {
    return this.send('POST', `/api/v1/models/${enc(id)}/default`);
  }
  async activity() {
    return readActivityList(await this.send('GET', '/api/v1/activity'));
  }
  async checkUpdate(): Promise<UpdateInfo> {
    return readUpdateInfo(await this.send('POST', '/api/v1/update/check')) ?? unreadable('update check');
  }
  async requests(recent = requestHistoryCap): Promise<RequestHistory> {
    return normalizeRequests(await this.send('GET', `/api/v1/requests?recent=${recent}`));
  }
  enroll(code: string) {
    return this.send('POST', '/api/v1/enroll', { claim_code: code });
  }
}
