// Finds the daemon through the host and hands every screen the same client.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { invoke as hostInvoke } from '../host/core';
import { DaemonClient, defaultBaseUrl, type FetchFn } from './client';
import type { NodeConnection } from './records';

export interface ConnectionContextValue {
  /** The host's answer to node_connection; null until it has answered. */
  conn: NodeConnection | null;
  api: DaemonClient;
}

export type InvokeFn = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export const connectionPollMs = 2000;

const ConnectionContext = createContext<ConnectionContextValue | null>(null);

export function ConnectionProvider(props: {
  children?: ReactNode;
  /** The host's command call; tests pass their own. */
  invoke?: InvokeFn;
  /** The HTTP transport of the client; the host's by default. */
  fetch?: FetchFn;
}) {
  const invoke = props.invoke ?? hostInvoke;
  const [conn, setConn] = useState<NodeConnection | null>(null);

  useEffect(() => {
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = async () => {
      try {
        const answer = await invoke<NodeConnection>('node_connection');
        if (cancelled) return;
        setConn(answer);
        if (typeof answer?.token === 'string' && answer.token !== '') return;
      } catch {
        if (cancelled) return;
      }
      timer = setTimeout(ask, connectionPollMs);
    };
    void ask();
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
    // The loop runs once per mount; a new invoke function does not restart it.
  }, []);

  const baseUrl = typeof conn?.base_url === 'string' && conn.base_url !== '' ? conn.base_url : defaultBaseUrl;
  const token = typeof conn?.token === 'string' && conn.token !== '' ? conn.token : null;
  const fetchFn = props.fetch;
  const api = useMemo(() => new DaemonClient(baseUrl, token, fetchFn), [baseUrl, token, fetchFn]);
  const value = useMemo(() => ({ conn, api }), [conn, api]);

  return <ConnectionContext.Provider value={value}>{props.children}</ConnectionContext.Provider>;
}

export function useConn(): ConnectionContextValue {
  const value = useContext(ConnectionContext);
  if (!value) throw new Error('useConn outside ConnectionProvider');
  return value;
}
