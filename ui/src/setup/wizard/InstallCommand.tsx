import { CopyButton } from '../../kit/CopyButton';

/** A command to run by hand, with a copy button, and a note under it. */
export function InstallCommand({ cmd, note }: { cmd: string; note: string }) {
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center gap-2 rounded-lg border border-line bg-night-950 px-3 py-1.5">
        <code className="mono selectable min-w-0 flex-1 break-all text-xs text-ink">{cmd}</code>
        <CopyButton text={cmd} />
      </div>
      <p className="text-xs text-dim">{note}</p>
    </div>
  );
}
