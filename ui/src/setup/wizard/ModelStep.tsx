// Offers a first model that fits the machine, downloads it and, once it is
// ready, loads it and makes it the daemon's default.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef } from 'react';
import { useConn } from '../../data/connection';
import { formatSize } from '../../data/format';
import { catalogKey } from '../../data/keys';
import { loadDefaultModel, saveDefaultModel } from '../../data/prefs';
import { useStatus } from '../../data/queries';
import { invoke } from '../../host/core';
import { suggestFirstModels } from '../../models/modelFit';
import { catalogQuery, modelsQuery } from '../../models/queries';
import { Button } from '../../kit/Button';
import { ErrorBox } from '../../kit/ErrorBox';
import { DownloadRow } from './DownloadRow';
import { modelsPollMs } from './timing';
import { WizardStep } from './WizardStep';

export function ModelStep({ onNext }: { onNext: () => void }) {
  const { api } = useConn();
  const qc = useQueryClient();
  const hardware = useStatus().data?.hardware;
  const models = useQuery(modelsQuery(api, modelsPollMs));
  const installed = models.data ?? [];
  // The download's progress is in the catalogue: asked again and again while one runs.
  const catalog = useQuery(catalogQuery(api, installed.some((m) => m.state === 'downloading')));
  const stored = loadDefaultModel();

  const entries = catalog.data ?? [];
  const ready = installed.filter((m) => m.state === 'ready');
  const downloading = entries.filter((e) => e.state === 'downloading');
  const suggestions = suggestFirstModels(entries, hardware);

  const choose = useMutation({
    mutationFn: async (id: string) => {
      await api.download(id);
      saveDefaultModel(id);
    },
    onSuccess: () => void qc.invalidateQueries({ queryKey: catalogKey(api.baseUrl) }),
  });

  // Once the chosen model is ready: load it and make it the daemon's default, once per id.
  const acted = useRef(new Set<string>());
  const chosen = stored ? installed.find((m) => m.id === stored) : undefined;
  const chosenReady = chosen?.state === 'ready';
  const chosenLoaded = chosen?.loaded === true;
  useEffect(() => {
    if (!stored || !chosenReady || acted.current.has(stored)) return;
    acted.current.add(stored);
    void (async () => {
      if (!chosenLoaded) await api.loadModel(stored).catch(() => undefined);
      await invoke('start_daemon', { defaultModel: stored }).catch(() => undefined);
    })();
  }, [stored, chosenReady, chosenLoaded, api]);

  let body;
  if (ready.length > 0) {
    const more = ready.length - 1;
    body = (
      <>
        <p className="text-sm text-good">
          ✓ <span className="mono">{ready[0]!.id}</span> is ready{more > 0 && ` (+${more} more)`}
        </p>
        <p className="text-sm text-dim">
          It loads now and whenever the daemon starts. Add or switch models any time from the Models screen.
        </p>
        <div>
          <Button kind="primary" onClick={onNext}>
            Continue
          </Button>
        </div>
      </>
    );
  } else if (downloading.length > 0) {
    body = <DownloadRow m={downloading[0]!} />;
  } else {
    body = (
      <>
        <p className="text-sm text-dim">
          Pick your first model. These fit your machine with room to spare; it downloads once, is verified, and is yours
          offline.
        </p>
        {catalog.isError ? (
          <div className="flex flex-col items-start gap-2">
            <p className="text-sm text-warn">
              The catalog isn't reachable right now. Try again, or skip — a node on the mesh gets models placed on it, and
              the Models screen has the full catalog later.
            </p>
            <Button size="small" onClick={() => void catalog.refetch()}>
              retry
            </Button>
          </div>
        ) : (
          <ul className="flex flex-col gap-2">
            {suggestions.map((s) => (
              <li key={s.id} className="flex items-center gap-3 rounded-lg border border-line bg-panel px-3 py-2">
                <div className="min-w-0 flex-1">
                  <div className="truncate text-sm font-medium text-ink" title={s.id}>
                    {s.display_name || s.id}
                  </div>
                  <div className="text-xs text-dim">
                    {s.params_b}B parameters · {formatSize(s.size_bytes)} download
                  </div>
                </div>
                <Button kind="primary" disabled={choose.isPending} onClick={() => choose.mutate(s.id)}>
                  choose
                </Button>
              </li>
            ))}
          </ul>
        )}
        {choose.isError && <ErrorBox error={choose.error} />}
        <div>
          <Button kind="ghost" className="-ml-3" onClick={onNext}>
            skip for now →
          </Button>
        </div>
      </>
    );
  }

  return <WizardStep title="A model">{body}</WizardStep>;
}
