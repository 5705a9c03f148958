import { ensureNotifyPermission } from '../data/notify';
import type { Prefs } from '../data/prefs';
import type { DaemonService, InstallState, NodeConnection, NodeStatus } from '../data/records';
import type { Tone } from '../data/texts';
import { platformOf } from '../data/versions';
import { Button } from '../kit/Button';
import { Card } from '../kit/Card';
import { SectionTitle } from '../kit/SectionTitle';
import { SettingRow } from '../kit/SettingRow';
import { Switch } from '../kit/Switch';
import { inputClass } from '../kit/styles';
import { trayTitleModes } from '../tray/trayModel';
import { DaemonFacts } from './DaemonFacts';
import { checkAnswerLine, checkErrorText, updatesDescription, useUpdateCheck } from './updateCheck';
import type { AppFlags } from './useAppSettings';
import type { DaemonConfig } from './useDaemonConfig';

/** Web storage key of the finished first-run setup. */
export const onboardedStorageKey = 'corvane.onboarded';

/** Forgets the finished first-run setup and reloads, so the page root shows the wizard. */
export function runSetupAgain(reload: () => void = () => window.location.reload()): void {
  try {
    globalThis.localStorage?.removeItem(onboardedStorageKey);
  } catch {
    // storage refused: the reload shows what it holds
  }
  reload();
}

const toneText: Partial<Record<Tone, string>> = { bad: 'text-bad', accent: 'text-accent', good: 'text-good' };

function TrayTitleRows({ prefs, setPref }: { prefs: Prefs; setPref: (patch: Partial<Prefs>) => void }) {
  const on = prefs.trayTitle !== 'none';
  return (
    <div className="space-y-2 border-t border-line pt-3">
      <SettingRow
        label="Show activity in the menubar"
        description="A live figure next to the Corvane icon. The menu itself always has loaded models, memory, and the pause switch."
      >
        <Switch
          checked={on}
          label="Show activity in the menubar"
          onChange={(v) => setPref({ trayTitle: v ? 'models' : 'none' })}
        />
      </SettingRow>
      {on && (
        <label className="flex items-center gap-3 text-sm text-ink">
          What to show
          <select
            className={inputClass}
            value={prefs.trayTitle}
            onChange={(e) => setPref({ trayTitle: e.target.value })}
          >
            {trayTitleModes.map((m) => (
              <option key={m.id} value={m.id}>
                {m.label}
              </option>
            ))}
          </select>
        </label>
      )}
    </div>
  );
}

/** The application's own behaviour, its updates, re-running setup, and the daemon's facts. */
export function AppSection({
  status,
  prefs,
  setPref,
  flags,
  daemonShown,
  conn,
  install,
  service,
  config,
}: {
  status: NodeStatus | undefined;
  prefs: Prefs;
  setPref: (patch: Partial<Prefs>) => void;
  flags: AppFlags;
  daemonShown: boolean;
  conn: NodeConnection | null;
  install: InstallState | null | undefined;
  service: DaemonService | null | undefined;
  config: DaemonConfig;
}) {
  const platform = platformOf(status?.hardware?.os);
  const word = platform === 'darwin' ? 'menubar' : 'tray';
  const check = useUpdateCheck();
  const shownUpdate = check.answer ?? status?.update;
  const answerLine = check.answer ? checkAnswerLine(check.answer, daemonShown) : null;

  const setNotify = (on: boolean) => {
    setPref({ notifyMeshChanges: on });
    if (on) void ensureNotifyPermission();
  };

  return (
    <section>
      <SectionTitle>App</SectionTitle>
      <Card className="space-y-3">
        <SettingRow label="Launch at login" description="Start Corvane (hidden in the tray) when you sign in.">
          <Switch
            checked={flags.launchAtLogin === true}
            disabled={flags.launchAtLogin === null}
            label="Launch at login"
            onChange={flags.setLaunchAtLogin}
          />
        </SettingRow>
        <SettingRow
          divider
          label={`Start minimized to the ${word}`}
          help="settings.startMinimized"
          description={`Open without showing the window; it's one click away in the ${word}. Launch at login always starts this way.`}
        >
          <Switch
            checked={flags.startMinimized === true}
            disabled={flags.startMinimized === null}
            label={`Start minimized to the ${word}`}
            onChange={flags.setStartMinimized}
          />
        </SettingRow>
        {platform === 'darwin' && <TrayTitleRows prefs={prefs} setPref={setPref} />}
        <SettingRow
          divider
          label="Notify me when the mesh changes my models"
          description="An OS notification when the mesh starts a download on this machine or a model is evicted. The Activity screen has the full history either way."
        >
          <Switch
            checked={prefs.notifyMeshChanges}
            label="Notify me when the mesh changes my models"
            onChange={setNotify}
          />
        </SettingRow>
        <SettingRow
          divider
          label="Updates"
          help="settings.updates"
          description={
            <>
              {updatesDescription(status, flags.appVersion, shownUpdate)}
              {check.error !== null ? (
                <span className="selectable mt-0.5 block whitespace-pre-wrap text-bad">{checkErrorText(check.error)}</span>
              ) : (
                answerLine && <span className={`mt-0.5 block ${toneText[answerLine.tone]}`}>{answerLine.text}</span>
              )}
            </>
          }
        >
          <Button disabled={check.running || !status} onClick={check.run}>
            {check.running ? 'Checking…' : 'Check for updates'}
          </Button>
        </SettingRow>
        <SettingRow divider label="Setup" description="Walk through first-run setup again (daemon, model, mesh).">
          <Button onClick={() => runSetupAgain()}>Run setup</Button>
        </SettingRow>
        <DaemonFacts conn={conn} install={install} service={service} config={config} />
      </Card>
    </section>
  );
}
