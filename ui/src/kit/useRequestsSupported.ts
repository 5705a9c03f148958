import { useRequests } from '../data/queries';

/** Whether this daemon has answered the requests endpoint at least once. */
export function useRequestsSupported(): boolean {
  return useRequests().data !== undefined;
}
