import { CopyButton } from '../kit/CopyButton';

/** A command to type by hand, with a button that copies it. */
export function CommandLine({ cmd }: { cmd: string }) {
  return (
    <div className="flex items-center gap-2 rounded-lg border border-line bg-night-900 px-3 py-1.5">
      <code className="mono selectable min-w-0 flex-1 break-all text-xs">{cmd}</code>
      <CopyButton text={cmd} />
    </div>
  );
}
