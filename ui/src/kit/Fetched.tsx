// A fetched value as a screen shows it: a spinner until the first answer, the
// error alone while nothing came, else the value with the latest refresh's
// error above it, so a failed refresh never hides behind what it left standing.
import type { ReactNode } from 'react';
import { ErrorBox } from './ErrorBox';
import { LoadingBlock } from './LoadingBlock';

export interface FetchedProps<T> {
  query: { data: T | undefined; error: unknown; isError: boolean };
  /** Classes of the box around the error. */
  errorClass?: string;
  children: (data: T) => ReactNode;
}

export function Fetched<T>({ query, errorClass, children }: FetchedProps<T>) {
  const error = query.isError && (
    <div className={errorClass}>
      <ErrorBox error={query.error} />
    </div>
  );
  if (query.data === undefined) return error || <LoadingBlock />;
  return (
    <>
      {error}
      {children(query.data)}
    </>
  );
}
