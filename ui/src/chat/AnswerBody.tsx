import { memo } from 'react';
import { MarkdownAnswer } from './MarkdownAnswer';
import { hasVisibleText, joinSegments, type Segment } from './segments';
import { ThinkingBlock } from './ThinkingBlock';

/** An answer: its reasoning folded above its Markdown, or "…" while nothing has come. */
export const AnswerBody = memo(function AnswerBody({
  segs,
  streaming,
  thinkStartedAt,
  thinkMs,
}: {
  segs: Segment[];
  streaming: boolean;
  thinkStartedAt?: number;
  thinkMs?: number;
}) {
  const { thinking, answer } = joinSegments(segs);
  const hasAnswer = hasVisibleText(answer);
  return (
    <>
      {thinking !== '' && (
        <ThinkingBlock
          text={thinking}
          streaming={streaming}
          hasAnswer={hasAnswer || !streaming}
          startedAt={thinkStartedAt}
          durationMs={thinkMs}
        />
      )}
      {hasAnswer && <MarkdownAnswer text={answer} streaming={streaming} />}
      {thinking === '' && !hasAnswer && <div className="text-dim">…</div>}
    </>
  );
});
