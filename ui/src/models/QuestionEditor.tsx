// One question of the Decide editor: id, type, instructions and criteria.
import { memo, useCallback } from 'react';
import { Field } from '../kit/Field';
import { inputFullClass } from '../kit/styles';
import { CriteriaEditor, type QuestionUpdate } from './CriteriaEditor';
import { questionTypeLabels } from './decideForm';
import { changeQuestionType, isQuestionType, questionTypes, type EditorQuestion } from './decision';
import { MoveControls } from './MoveControls';

export interface QuestionEditorProps {
  q: EditorQuestion;
  index: number;
  count: number;
  /** This question's issue messages. */
  issues: readonly string[];
  /** Applies `update` to the question with this uid as it is when the change lands. */
  onChange: (uid: number, update: (q: EditorQuestion) => EditorQuestion) => void;
  onMove: (index: number, step: -1 | 1) => void;
  onRemove: (uid: number) => void;
}

// A long editor only lays out and paints the questions near the view.
const offscreenSkipped = { contentVisibility: 'auto', containIntrinsicSize: 'auto 320px' } as const;

/** "question <id>", or "question <position>" while the id is blank. */
export function questionName(q: EditorQuestion, index: number): string {
  return `question ${q.id.trim() === '' ? index + 1 : q.id}`;
}

function QuestionEditorView({ q, index, count, issues, onChange, onMove, onRemove }: QuestionEditorProps) {
  const uid = q.uid;
  const update: QuestionUpdate = useCallback((u) => onChange(uid, u), [onChange, uid]);
  const name = questionName(q, index);
  return (
    <div className={`rounded-lg border p-3 ${issues.length ? 'border-bad' : 'border-line'}`} style={offscreenSkipped}>
      <div className="flex items-end gap-3">
        <div className="min-w-0 flex-1">
          <Field label="id">
            <input
              className={`${inputFullClass} font-mono`}
              placeholder="e.g. department"
              spellCheck={false}
              value={q.id}
              onChange={(e) => {
                const id = e.target.value;
                update((cur) => ({ ...cur, id }));
              }}
            />
          </Field>
        </div>
        <div className="w-56 shrink-0">
          <Field label="type">
            <select
              className={inputFullClass}
              value={q.type}
              onChange={(e) => {
                const type = e.target.value;
                if (isQuestionType(type)) update((cur) => changeQuestionType(cur, type));
              }}
            >
              {questionTypes.map((t) => (
                <option key={t} value={t}>
                  {questionTypeLabels[t]}
                </option>
              ))}
            </select>
          </Field>
        </div>
        <div className="pb-1">
          <MoveControls
            what={name}
            index={index}
            count={count}
            min={1}
            onMove={(step) => onMove(index, step)}
            onRemove={() => onRemove(uid)}
          />
        </div>
      </div>
      <div className="mt-3">
        <Field label="instructions">
          <textarea
            className={`${inputFullClass} resize-y`}
            rows={2}
            placeholder="What should the model decide?"
            value={q.instructions}
            onChange={(e) => {
              const instructions = e.target.value;
              update((cur) => ({ ...cur, instructions }));
            }}
          />
        </Field>
      </div>
      <div className="mt-3">
        <CriteriaEditor q={q} name={name} onChange={update} tip={index === 0} />
      </div>
      {issues.map((m, i) => (
        <p key={i} className="mt-2 text-xs text-bad">
          {m}
        </p>
      ))}
    </div>
  );
}

const sameIssues = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((m, i) => m === b[i]);

/** Whether a question's editor would render the same: its question, place, issues and handlers. */
export function sameQuestionProps(a: QuestionEditorProps, b: QuestionEditorProps): boolean {
  return (
    a.q === b.q &&
    a.index === b.index &&
    a.count === b.count &&
    a.onChange === b.onChange &&
    a.onMove === b.onMove &&
    a.onRemove === b.onRemove &&
    sameIssues(a.issues, b.issues)
  );
}

export const QuestionEditor = memo(QuestionEditorView, sameQuestionProps);
