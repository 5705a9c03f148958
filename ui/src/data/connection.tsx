// Finds the daemon through the host and hands every screen the same client.
import { useQueryClient, type Query } from '@tanstack/react-query';
import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke as hostInvoke } from '../host/core';
import { AuthError, DaemonClient, defaultBaseUrl, UnreachableError, type FetchFn } from './client';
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
  const qc = useQueryClient();
  const [conn, setConn] = useState<NodeConnection | null>(null);
  // The daemon's answers asked for before the token came: they went without it.
  const askedWithoutToken = useRef<Query[]>([]);

  useEffect(() => {
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = async () => {
      try {
        const answer = await invoke<NodeConnection>('node_connection');
        if (cancelled) return;
        if (tokenOf(answer) !== null) {
          const base = baseUrlOf(answer);
          askedWithoutToken.current = qc.getQueryCache().findAll({
            predicate: (q) =>
              q.queryKey[1] === base && (q.state.status === 'error' || q.state.fetchStatus === 'fetching'),
          });
        }
        setConn(answer);
        if (tokenOf(answer) !== null) return;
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

  const baseUrl = baseUrlOf(conn);
  const token = tokenOf(conn);
  const fetchFn = props.fetch;
  const api = useMemo(() => new DaemonClient(baseUrl, token, fetchFn), [baseUrl, token, fetchFn]);

  // Once the screens hold the client with the token, what was refused or found
  // no daemon without it, or is still on its way without it and ends so, is
  // asked again (a list without polling would otherwise keep its refusal).
  useEffect(() => {
    const asked = askedWithoutToken.current;
    askedWithoutToken.current = [];
    const again = (q: Query) => {
      if (q.state.error instanceof AuthError || q.state.error instanceof UnreachableError) {
        void qc.invalidateQueries({ queryKey: q.queryKey, exact: true });
      }
    };
    const waiting = new Set(asked.filter((q) => q.state.fetchStatus === 'fetching'));
    asked.filter((q) => !waiting.has(q)).forEach(again);
    if (waiting.size === 0) return;
    const stop = qc.getQueryCache().subscribe(({ query }) => {
      if (!waiting.has(query) || query.state.fetchStatus === 'fetching') return;
      waiting.delete(query);
      again(query);
      if (waiting.size === 0) stop();
    });
    return () => {
      stop();
      // Still on their way when the effect goes (a new client): the next one follows them.
      askedWithoutToken.current.push(...waiting);
    };
  }, [qc, api]);
  const value = useMemo(() => ({ conn, api }), [conn, api]);

  return <ConnectionContext.Provider value={value}>{props.children}</ConnectionContext.Provider>;
}

function baseUrlOf(conn: NodeConnection | null): string {
  return typeof conn?.base_url === 'string' && conn.base_url !== '' ? conn.base_url : defaultBaseUrl;
}

function tokenOf(conn: NodeConnection | null): string | null {
  return typeof conn?.token === 'string' && conn.token !== '' ? conn.token : null;
}

export function useConn(): ConnectionContextValue {
  const value = useContext(ConnectionContext);
  if (!value) throw new Error('useConn outside ConnectionProvider');
  return value;
}
