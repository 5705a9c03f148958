// The options, levels or yes/no meanings of one question.
import { memo, useCallback, type ComponentType } from 'react';
import { Button } from '../kit/Button';
import { Field } from '../kit/Field';
import { HelpPopover } from '../kit/HelpPopover';
import { inputClass, inputFullClass } from '../kit/styles';
import { moveItem } from './decideForm';
import {
  maxLevels,
  maxOptions,
  minLevels,
  minOptions,
  newLevel,
  newOption,
  type EditorLevel,
  type EditorOption,
  type EditorQuestion,
} from './decision';
import { MoveControls } from './MoveControls';

export type QuestionUpdate = (update: (q: EditorQuestion) => EditorQuestion) => void;

export interface CriteriaEditorProps {
  q: EditorQuestion;
  /** The question's name in accessible names and tooltips. */
  name: string;
  onChange: QuestionUpdate;
  /** Shows the criteria help beside the hint. */
  tip: boolean;
}

function Hint({ text, tip }: { text: string; tip: boolean }) {
  return (
    <p className="mb-2 flex items-center gap-1.5 text-xs text-dim">
      {text}
      {tip && <HelpPopover id="decide.criteria" />}
    </p>
  );
}

type RowChange<T> = (uid: number, patch: Partial<T>) => void;

interface RowProps<T> {
  item: T;
  index: number;
  count: number;
  name: string;
  onPatch: RowChange<T>;
  onMove: (index: number, step: -1 | 1) => void;
  onRemove: (uid: number) => void;
}

const OptionRow = memo(function OptionRow({ item, index, count, name, onPatch, onMove, onRemove }: RowProps<EditorOption>) {
  const n = index + 1;
  return (
    <div className="flex items-center gap-2">
      <input
        className={`${inputClass} w-40 shrink-0 font-mono`}
        placeholder="key"
        spellCheck={false}
        aria-label={`${name} option ${n} key`}
        value={item.key}
        onChange={(e) => onPatch(item.uid, { key: e.target.value })}
      />
      <input
        className={`${inputClass} min-w-0 flex-1`}
        placeholder="description (optional)"
        aria-label={`${name} option ${n} description`}
        value={item.description}
        onChange={(e) => onPatch(item.uid, { description: e.target.value })}
      />
      <MoveControls
        what={`option ${n}`}
        index={index}
        count={count}
        min={minOptions}
        onMove={(step) => onMove(index, step)}
        onRemove={() => onRemove(item.uid)}
      />
    </div>
  );
});

const LevelRow = memo(function LevelRow({ item, index, count, name, onPatch, onMove, onRemove }: RowProps<EditorLevel>) {
  return (
    <div className="flex items-center gap-2">
      <span className="w-5 shrink-0 text-right font-mono text-sm text-night-500">{index}</span>
      <input
        className={`${inputClass} min-w-0 flex-1`}
        placeholder={`what level ${index} means`}
        aria-label={`${name} level ${index} description`}
        value={item.description}
        onChange={(e) => onPatch(item.uid, { description: e.target.value })}
      />
      <MoveControls
        what={`level ${index}`}
        index={index}
        count={count}
        min={minLevels}
        onMove={(step) => onMove(index, step)}
        onRemove={() => onRemove(item.uid)}
      />
    </div>
  );
});

interface ListAccess<T> {
  get: (q: EditorQuestion) => T[] | null;
  set: (q: EditorQuestion, items: T[]) => EditorQuestion;
}

const optionList: ListAccess<EditorOption> = {
  get: (q) => (q.type === 'choice' ? q.options : null),
  set: (q, options) => (q.type === 'choice' ? { ...q, options } : q),
};

const levelList: ListAccess<EditorLevel> = {
  get: (q) => (q.type === 'score' ? q.levels : null),
  set: (q, levels) => (q.type === 'score' ? { ...q, levels } : q),
};

/** Row handlers that stay the same while the question does, so unchanged rows skip rendering. */
function useListEdit<T extends { uid: number }>(onChange: QuestionUpdate, list: ListAccess<T>) {
  const edit = useCallback(
    (change: (items: T[]) => T[]) =>
      onChange((q) => {
        const items = list.get(q);
        return items ? list.set(q, change(items)) : q;
      }),
    [onChange, list],
  );
  const onPatch = useCallback(
    (uid: number, patch: Partial<T>) => edit((items) => items.map((it) => (it.uid === uid ? { ...it, ...patch } : it))),
    [edit],
  );
  const onMove = useCallback((index: number, step: -1 | 1) => edit((items) => moveItem(items, index, step)), [edit]);
  const onRemove = useCallback((uid: number) => edit((items) => items.filter((it) => it.uid !== uid)), [edit]);
  const onAdd = useCallback((item: T) => edit((items) => [...items, item]), [edit]);
  return { onPatch, onMove, onRemove, onAdd };
}

interface RowsProps<T extends { uid: number }> {
  hint: string;
  tip: boolean;
  items: T[];
  name: string;
  Row: ComponentType<RowProps<T>>;
  edit: ReturnType<typeof useListEdit<T>>;
  max: number;
  addLabel: string;
  make: () => T;
}

function Rows<T extends { uid: number }>({ hint, tip, items, name, Row, edit, max, addLabel, make }: RowsProps<T>) {
  return (
    <div>
      <Hint text={hint} tip={tip} />
      <div className="flex flex-col gap-1.5">
        {items.map((item, i) => (
          <Row
            key={item.uid}
            item={item}
            index={i}
            count={items.length}
            name={name}
            onPatch={edit.onPatch}
            onMove={edit.onMove}
            onRemove={edit.onRemove}
          />
        ))}
      </div>
      <Button kind="ghost" className="mt-1" disabled={items.length >= max} onClick={() => edit.onAdd(make())}>
        {addLabel}
      </Button>
    </div>
  );
}

export function CriteriaEditor({ q, name, onChange, tip }: CriteriaEditorProps) {
  const options = useListEdit(onChange, optionList);
  const levels = useListEdit(onChange, levelList);

  if (q.type === 'choice') {
    return (
      <Rows
        hint="Options, in the order the model sees them (2–255). Descriptions are optional."
        tip={tip}
        items={q.options}
        name={name}
        Row={OptionRow}
        edit={options}
        max={maxOptions}
        addLabel="+ option"
        make={() => newOption()}
      />
    );
  }
  if (q.type === 'score') {
    return (
      <Rows
        hint="Levels, lowest first (2–10)."
        tip={tip}
        items={q.levels}
        name={name}
        Row={LevelRow}
        edit={levels}
        max={maxLevels}
        addLabel="+ level"
        make={() => newLevel()}
      />
    );
  }

  const setMeaning = (patch: { whenTrue?: string; whenFalse?: string }) =>
    onChange((cur) => (cur.type === 'noul' ? { ...cur, ...patch } : cur));
  return (
    <div>
      <Hint text="What yes and no mean (optional — fill in both or neither)." tip={tip} />
      <div className="grid grid-cols-2 gap-3">
        <Field label="true means">
          <input
            className={inputFullClass}
            placeholder="optional"
            value={q.whenTrue}
            onChange={(e) => setMeaning({ whenTrue: e.target.value })}
          />
        </Field>
        <Field label="false means">
          <input
            className={inputFullClass}
            placeholder="optional"
            value={q.whenFalse}
            onChange={(e) => setMeaning({ whenFalse: e.target.value })}
          />
        </Field>
      </div>
    </div>
  );
}
