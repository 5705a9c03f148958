// The application's own version, asked of the host once, and the desktop
// release the daemon's status advertises for it.
import { queryOptions, useQuery } from '@tanstack/react-query';
import { useMemo } from 'react';
import type { UpdateInfo } from '../data/records';
import { appUpdateFromStatus, type AppUpdate as AdvertisedAppUpdate } from '../data/versions';
import { getVersion } from '../host/app';

export type { AdvertisedAppUpdate };

export const appVersionKey = ['app-version'] as const;

/** The running application's version; null when the host cannot say. Asked once per page life. */
export const appVersionQuery = queryOptions({
  queryKey: appVersionKey,
  queryFn: (): Promise<string | null> =>
    getVersion().then(
      (v) => (typeof v === 'string' && v !== '' ? v : null),
      () => null,
    ),
  retry: false,
  staleTime: Infinity,
  gcTime: Infinity,
});

/** The application's version: undefined until the host answered, null when it could not. */
export function useAppVersion(): string | null | undefined {
  return useQuery(appVersionQuery).data;
}

/** The newer desktop release the daemon knows of, for a release-page link; null when there is none. */
export function useAdvertisedAppUpdate(update: UpdateInfo | null | undefined): AdvertisedAppUpdate | null {
  const version = useAppVersion();
  return useMemo(() => appUpdateFromStatus(update, version), [update, version]);
}
