import type { DaemonService, InstallState, NodeConnection } from '../data/records';
import { installSourceLabel, serviceBehavior, serviceLabel } from '../data/versions';
import { Button } from '../kit/Button';
import { SettingRow } from '../kit/SettingRow';
import { noConfigText, type DaemonConfig } from './useDaemonConfig';

const mono = 'selectable break-all font-mono';
const linkClass = 'text-accent hover:underline';

function LinkButton({ children, onClick }: { children: string; onClick: () => void }) {
  return (
    <button type="button" className={linkClass} onClick={onClick}>
      {children}
    </button>
  );
}

function ConfigView({ text }: { text: DaemonConfig['text'] }) {
  const box = 'selectable mt-2 max-h-80 overflow-auto whitespace-pre-wrap break-words rounded-lg border border-line bg-night-900 px-3 py-2 font-mono text-xs';
  if (text === null) return <pre className={`${box} text-dim`}>…</pre>;
  if ('error' in text) {
    return (
      <pre role="alert" className={`${box} text-bad`}>
        {`Can't read config.toml: ${text.error}`}
      </pre>
    );
  }
  return <pre className={`${box} text-ink`}>{text.text === '' ? noConfigText : text.text}</pre>;
}

/**
 * Where the daemon lives and how it starts: its data folder, binary, service
 * and config.toml, with the file's view and the restart offered when it changed.
 */
export function DaemonFacts({
  conn,
  install,
  service,
  config,
}: {
  conn: NodeConnection | null;
  install: InstallState | null | undefined;
  service: DaemonService | null | undefined;
  config: DaemonConfig;
}) {
  const installed = install?.installed;
  const serviceName = service ? (serviceLabel(service) ?? service.name) : null;
  const behavior = service ? serviceBehavior(service) : null;
  const { restart } = config;

  return (
    <div className="daemon-facts space-y-1.5 border-t border-line pt-3 text-xs text-dim">
      <div>
        Data dir: <span className={`${mono} text-ink`}>{conn?.data_dir ?? ''}</span>
      </div>
      {installed && (
        <div>
          Daemon binary: <span className={`${mono} text-ink`}>{installed.corv}</span>
          {' · '}
          {installed.version ? `v${installed.version}` : 'dev build'}
          {' · '}
          {installSourceLabel(installed.source) ?? installed.source}
          {install?.bundled_version && (
            <span className="text-night-600"> (this app bundles vaned {install.bundled_version})</span>
          )}
        </div>
      )}
      {service && (
        <div>
          <div>
            Service: {serviceName} <span className={`${mono} text-ink`}>{service.definition_path ?? ''}</span>
          </div>
          {(behavior || service.log_path) && (
            <div className="text-night-600">
              {behavior}
              {service.log_path && (
                <>
                  {' '}
                  Log: <span className={mono}>{service.log_path}</span>
                </>
              )}
            </div>
          )}
        </div>
      )}
      <div>
        Daemon config: <span className={`${mono} text-ink`}>{conn?.config_path ?? ''}</span>{' '}
        <LinkButton onClick={config.toggleView}>{config.viewOpen ? 'hide' : 'view'}</LinkButton>
        {config.exists && (
          <>
            {' · '}
            <LinkButton onClick={config.openConfig}>open in editor</LinkButton>
          </>
        )}
      </div>
      {config.editorMessage !== null && <div className="text-warn">{config.editorMessage}</div>}
      {config.viewOpen && <ConfigView text={config.text} />}
      {config.answered && !config.exists && (
        <div>
          No config.toml yet — the daemon runs on defaults. Serving rules and limits set above are saved next to it;
          create the file by hand for anything else (listen address, data dir, mesh).
        </div>
      )}
      {(config.changed || restart.pending || restart.error !== null) && (
        <SettingRow
          className="pt-2"
          label="config.toml changed on disk"
          description={
            restart.error !== null ? (
              <span className="selectable whitespace-pre-wrap text-bad">{restart.error}</span>
            ) : (
              'The daemon reads it at start. Restart to apply. Serving rules saved above are already live.'
            )
          }
        >
          <Button disabled={restart.pending} onClick={restart.run}>
            {restart.pending ? 'Restarting…' : 'Restart daemon'}
          </Button>
        </SettingRow>
      )}
    </div>
  );
}
