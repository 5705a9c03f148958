import { policyOrder, policyTexts } from './schema';

/** The known policies first, in their order, then any others the daemon offers. */
export function policyOptions(options: readonly string[] = policyOrder): string[] {
  const known = policyOrder.filter((p) => options.includes(p));
  return [...known, ...options.filter((o) => !(policyOrder as readonly string[]).includes(o))];
}

/** The serving policy as one selectable card per option. */
export function PolicyCards({
  options,
  value,
  onChange,
}: {
  options?: readonly string[];
  value: unknown;
  onChange: (policy: string) => void;
}) {
  return (
    <div className="grid grid-cols-1 gap-2 sm:grid-cols-3" role="group" aria-label="When to serve">
      {policyOptions(options).map((option) => {
        const chosen = option === value;
        const texts = Object.prototype.hasOwnProperty.call(policyTexts, option) ? policyTexts[option] : null;
        return (
          <button
            key={option}
            type="button"
            aria-pressed={chosen}
            onClick={() => onChange(option)}
            className={`flex items-start gap-2.5 rounded-lg border p-3 text-left transition-colors ${
              chosen ? 'border-accent bg-accent/10' : 'border-line bg-panel-2 hover:border-night-600'
            }`}
          >
            <span
              aria-hidden="true"
              className={`mt-0.5 inline-block h-3.5 w-3.5 shrink-0 rounded-full border-2 ${
                chosen ? 'border-accent bg-accent' : 'border-night-500'
              }`}
            />
            <span className="min-w-0">
              <span className="block text-sm text-ink">{texts?.label ?? option}</span>
              {texts && <span className="mt-0.5 block text-xs text-dim">{texts.detail}</span>}
            </span>
          </button>
        );
      })}
    </div>
  );
}
