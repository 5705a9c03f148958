// The editor's questions. Only those near the view are mounted; the others keep
// their place with the height they last had (or an estimate), so that a request
// of 64 questions of 255 options stays light to type in.
import { memo, useEffect, useRef, useState } from 'react';
import type { EditorQuestion } from './decision';
import { QuestionEditor, sameQuestionProps, type QuestionEditorProps } from './QuestionEditor';

/** Questions mounted at first, before the page has been measured. */
export const questionsMountedAtFirst = 8;
const nearMargin = '1500px 0px';

const heights = new Map<number, number>();

function estimatedHeight(q: EditorQuestion): number {
  const rows = q.type === 'choice' ? q.options.length : q.type === 'score' ? q.levels.length : 1;
  return 200 + rows * 42;
}

const QuestionSlot = memo(function QuestionSlot(props: QuestionEditorProps) {
  const uid = props.q.uid;
  const ref = useRef<HTMLDivElement>(null);
  const canObserve = typeof IntersectionObserver !== 'undefined';
  const [near, setNear] = useState(!canObserve || props.index < questionsMountedAtFirst);

  useEffect(() => {
    const el = ref.current;
    if (!el || !canObserve) return;
    const observer = new IntersectionObserver((seen) => setNear(seen[seen.length - 1].isIntersecting), {
      rootMargin: nearMargin,
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [canObserve]);

  useEffect(() => {
    const el = ref.current;
    if (!near || !el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => heights.set(uid, el.offsetHeight));
    observer.observe(el);
    return () => observer.disconnect();
  }, [near, uid]);

  return (
    <div ref={ref}>
      {near ? <QuestionEditor {...props} /> : <div style={{ height: heights.get(uid) ?? estimatedHeight(props.q) }} />}
    </div>
  );
}, sameQuestionProps);

export interface QuestionListProps extends Omit<QuestionEditorProps, 'q' | 'index' | 'count' | 'issues'> {
  questions: EditorQuestion[];
  issuesOf: (uid: number) => readonly string[];
}

export function QuestionList({ questions, issuesOf, ...handlers }: QuestionListProps) {
  return (
    <div className="flex flex-col gap-3">
      {questions.map((q, i) => (
        <QuestionSlot key={q.uid} q={q} index={i} count={questions.length} issues={issuesOf(q.uid)} {...handlers} />
      ))}
    </div>
  );
}
