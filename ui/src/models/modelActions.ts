// The Models page's one action handle: every model action goes through it, the
// latest one is shown as busy, and each ends with a refresh of the model data.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';
import type { DaemonClient } from '../data/client';
import { useConn } from '../data/connection';
import { catalogPrefix, modelsPrefix, statusPrefix } from '../data/keys';

export type ModelVerb = 'pin' | 'unpin' | 'remove' | 'load' | 'unload' | 'default' | 'download' | 'cancel';

export interface ModelAction {
  verb: ModelVerb;
  id: string;
}

/** A cancel the daemon answers with "no download in flight" found the download already over. */
export function isNoDownloadInFlight(e: unknown): boolean {
  return e instanceof Error && /no download in flight/i.test(e.message);
}

export async function runModelAction(api: DaemonClient, { verb, id }: ModelAction): Promise<void> {
  switch (verb) {
    case 'pin':
    case 'unpin':
      await api.pin(id, verb === 'pin');
      return;
    case 'remove':
      await api.removeModel(id);
      return;
    case 'load':
      await api.loadModel(id);
      return;
    case 'unload':
      await api.unloadModel(id);
      return;
    case 'default':
      await api.setDefaultModel(id);
      return;
    case 'download':
      await api.download(id);
      return;
    case 'cancel':
      try {
        await api.cancelDownload(id);
      } catch (e) {
        if (!isNoDownloadInFlight(e)) throw e;
      }
      return;
  }
}

export const modelDataPrefixes = [modelsPrefix, catalogPrefix, statusPrefix] as const;

export function useModelActions() {
  const { api } = useConn();
  const qc = useQueryClient();
  const refresh = useCallback(
    () => Promise.all(modelDataPrefixes.map((queryKey) => qc.invalidateQueries({ queryKey }))),
    [qc],
  );
  const action = useMutation({
    mutationFn: (a: ModelAction) => runModelAction(api, a),
    onSettled: () => void refresh(),
  });
  const { mutate } = action;
  const act = useCallback((verb: ModelVerb, id: string) => mutate({ verb, id }), [mutate]);
  const running = action.isPending ? action.variables : undefined;
  /** The verb of the action in progress for this model, or null. */
  const busyOn = (id: string): ModelVerb | null => (running && running.id === id ? running.verb : null);
  return { act, busyOn, error: action.error, refresh };
}
