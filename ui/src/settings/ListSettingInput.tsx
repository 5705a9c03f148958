import { useState } from 'react';
import { Button } from '../kit/Button';
import { addListEntry, type Setting } from './schema';

/** A list of texts as removable chips, with a field to add one. */
export function ListSettingInput({
  setting,
  value,
  className,
  onChange,
}: {
  setting: Setting;
  value: readonly string[];
  className: string;
  onChange: (list: string[]) => void;
}) {
  const [text, setText] = useState('');
  const add = () => {
    const next = addListEntry(value, text);
    if (next !== value) onChange([...next]);
    setText('');
  };
  return (
    <div className="space-y-2">
      {value.length === 0 ? (
        <div className="text-xs text-dim">None.</div>
      ) : (
        <ul className="flex flex-wrap gap-1.5">
          {value.map((entry) => (
            <li
              key={entry}
              className="inline-flex max-w-full items-center gap-1 rounded-md border border-line bg-panel-2 py-0.5 pl-2 pr-1 text-xs"
            >
              <span className="selectable truncate font-mono" title={entry}>
                {entry}
              </span>
              <button
                type="button"
                aria-label={`Remove ${entry}`}
                className="px-1 text-dim hover:text-bad"
                onClick={() => onChange(value.filter((e) => e !== entry))}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="flex items-center gap-2">
        <input
          type="text"
          aria-label={`Add to ${setting.title}`}
          placeholder="add an entry, then Enter"
          className={`${className} min-w-0 flex-1 font-mono`}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== 'Enter') return;
            e.preventDefault();
            add();
          }}
        />
        <Button disabled={text.trim() === ''} onClick={add}>
          add
        </Button>
      </div>
    </div>
  );
}
