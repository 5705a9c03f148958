// How to serve a model file the user already has. Guidance only.
import { Card } from '../kit/Card';
import { SectionTitle } from '../kit/SectionTitle';

export function ImportSection({ configPath }: { configPath?: string | null }) {
  const lines = [`# ${configPath || '~/.corvane/config.toml'}`, '[models]', 'default = "file:///path/to/model.gguf"'];
  return (
    <section>
      <SectionTitle>Import a GGUF you already have</SectionTitle>
      <Card>
        <p className="text-sm text-dim">
          Point the daemon at an existing file (LM Studio and ollama collections work) — it's served in place, no copy:
        </p>
        <pre className="selectable mt-2 overflow-x-auto rounded-lg bg-night-950 px-3 py-2 font-mono text-xs">
          {lines.join('\n')}
        </pre>
      </Card>
    </section>
  );
}
