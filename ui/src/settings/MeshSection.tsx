import { Card } from '../kit/Card';
import { Field } from '../kit/Field';
import { SectionTitle } from '../kit/SectionTitle';
import { inputFullClass } from '../kit/styles';

/** How the mesh's API keys begin; the key field's placeholder shows it. */
export const meshKeyPrefix = 'cvk_';

/** The mesh API key that Chat and Decide use for models on the mesh; stored trimmed as it is typed. */
export function MeshSection({ meshApiKey, onMeshApiKey }: { meshApiKey: string; onMeshApiKey: (key: string) => void }) {
  return (
    <section>
      <SectionTitle>Mesh</SectionTitle>
      <Card className="space-y-3">
        <p className="text-sm text-ink">
          Joining the mesh — and re-enrolling with a new invite code — lives on the Home screen's mesh card.
        </p>
        <Field
          label="Corvane API key"
          help="settings.meshKey"
          hint="Used only when chat targets the mesh instead of your own node."
        >
          <input
            type="password"
            autoComplete="off"
            spellCheck={false}
            className={`${inputFullClass} font-mono`}
            placeholder={`${meshKeyPrefix}…`}
            value={meshApiKey}
            onChange={(e) => onMeshApiKey(e.target.value.trim())}
          />
        </Field>
      </Card>
    </section>
  );
}
