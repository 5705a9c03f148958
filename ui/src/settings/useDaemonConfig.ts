// The daemon's config.toml as the Settings screen sees it: its last-write time
// polled and compared with the time seen when the screen opened, its text read
// on demand, opening it in the user's editor, and the daemon restart that
// applies it.
import { queryOptions, useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { useConn } from '../data/connection';
import { configMtimeKey, statusPrefix } from '../data/keys';
import { defaultModelArg, loadDefaultModel } from '../data/prefs';
import { limitsQuery } from '../data/queries';
import type { Limits } from '../data/records';
import { revealLabel } from '../data/versions';
import { invoke } from '../host/core';
import { openPath, revealItemInDir } from '../host/opener';
import { errorMessage } from '../kit/ErrorBox';
import type { RestartHandle } from './SchemaSettingRow';

export const configMtimePollMs = 2000;

export const configMtimeQuery = queryOptions({
  queryKey: configMtimeKey,
  queryFn: () => invoke<number | null>('daemon_config_mtime'),
  refetchInterval: configMtimePollMs,
  retry: false,
});

/** The first last-write time the screen saw (null: no file then), once one has been answered. */
export type ConfigBaseline = { taken: false } | { taken: true; mtime: number | null };

/**
 * The file changed on disk since the baseline: it exists now with another
 * time. A file created after a baseline without one counts; a deleted one does not.
 */
export function configChanged(baseline: ConfigBaseline, current: number | null | undefined): boolean {
  return baseline.taken && typeof current === 'number' && current !== baseline.mtime;
}

/** The text of the open configuration view: not loaded yet, the file's text, or why it could not be read. */
export type ConfigText = null | { text: string } | { error: string };

export const noConfigText = '# no config.toml — the daemon runs on defaults';

export function editorFallbackMessage(os: string | null | undefined): string {
  return `No editor is set up for .toml files — revealed it instead (${revealLabel(os)}).`;
}

/** The restart_daemon arguments: the stored default model, when there is one. */
export function restartArgs(): Record<string, string> {
  const model = defaultModelArg(loadDefaultModel(), false);
  return model === undefined ? {} : { defaultModel: model };
}

export interface DaemonConfig {
  /** daemon_config_mtime has answered. */
  answered: boolean;
  exists: boolean;
  changed: boolean;
  viewOpen: boolean;
  toggleView: () => void;
  text: ConfigText;
  /** Shown after opening the file in an editor failed. */
  editorMessage: string | null;
  openConfig: () => void;
  restart: RestartHandle;
}

/**
 * `onLimits` receives the daemon's limits fetched after a successful restart;
 * `os` names the platform for the file manager's name.
 */
export function useDaemonConfig({ onLimits, os }: { onLimits: (limits: Limits) => void; os?: string | null }): DaemonConfig {
  const { api, conn } = useConn();
  const qc = useQueryClient();
  const mtime = useQuery(configMtimeQuery);
  const current = mtime.data;
  const [baseline, setBaseline] = useState<ConfigBaseline>({ taken: false });
  const [viewOpen, setViewOpen] = useState(false);
  const [text, setText] = useState<ConfigText>(null);
  // Bumped whenever a loaded text is dropped, so that a read under way is replaced by a new one.
  const [readRound, setReadRound] = useState(0);
  const [editorMessage, setEditorMessage] = useState<string | null>(null);

  // The first answer after mounting, a cached one included, is the baseline.
  if (!baseline.taken && current !== undefined) setBaseline({ taken: true, mtime: current });

  const changed = configChanged(baseline, current);
  const changedAt = changed ? (current as number) : null;
  useEffect(() => {
    if (changedAt === null) return;
    setText(null);
    setReadRound((n) => n + 1);
  }, [changedAt]);

  const needsText = viewOpen && text === null;
  useEffect(() => {
    if (!needsText) return;
    let live = true;
    invoke<string>('read_daemon_config').then(
      (t) => live && setText({ text: t }),
      (e: unknown) => live && setText({ error: errorMessage(e) }),
    );
    return () => {
      live = false;
    };
  }, [needsText, readRound]);

  const restart = useMutation({
    mutationFn: () => invoke('restart_daemon', restartArgs()),
    onSuccess: () => {
      const now = qc.getQueryData<number | null>(configMtimeKey);
      setBaseline({ taken: true, mtime: typeof now === 'number' ? now : null });
      void qc.invalidateQueries({ queryKey: statusPrefix });
      qc.fetchQuery(limitsQuery(api)).then(onLimits, () => {
        // the limits query shows its own error
      });
    },
  });

  const openConfig = () => {
    const path = conn?.config_path;
    if (!path) return;
    setEditorMessage(null);
    openPath(path).catch(() =>
      revealItemInDir(path).then(
        () => setEditorMessage(editorFallbackMessage(os)),
        (e: unknown) => setEditorMessage(errorMessage(e)),
      ),
    );
  };

  return {
    answered: mtime.isSuccess,
    exists: typeof current === 'number',
    changed,
    viewOpen,
    toggleView: () => setViewOpen((open) => !open),
    text,
    editorMessage,
    openConfig,
    restart: {
      run: () => restart.mutate(),
      pending: restart.isPending,
      error: restart.isError ? errorMessage(restart.error) : null,
    },
  };
}
