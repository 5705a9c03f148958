import { Card } from '../kit/Card';
import { CopyButton } from '../kit/CopyButton';
import { SectionTitle } from '../kit/SectionTitle';

/** The daemon's OpenAI-compatible address on loopback, to point other tools at. */
export function LocalApiSection({ baseUrl }: { baseUrl: string }) {
  const address = `${baseUrl}/v1`;
  return (
    <section>
      <SectionTitle help="settings.localApi">Local API</SectionTitle>
      <Card className="space-y-2 text-sm">
        <p className="text-ink">
          Your node speaks the OpenAI API on loopback — point Cursor, Zed, or any OpenAI-compatible tool at it:
        </p>
        <div className="flex items-center gap-2">
          <code className="selectable min-w-0 break-all rounded-lg border border-line bg-night-900 px-3 py-1.5 font-mono text-xs text-ink">
            {address}
          </code>
          <CopyButton text={address} />
        </div>
        <p className="text-xs text-dim">
          No API key needed from this machine (loopback only — nothing is exposed to your network). Any model name from
          the Models screen works; empty picks the default.
        </p>
      </Card>
    </section>
  );
}
