// One question's answer: its headline and one bar per option or level.
import type { ReactNode } from 'react';
import { topBarKey } from './decideForm';
import { formatProbability, type AnswerRow } from './decision';
import { ProbabilityBar } from './ProbabilityBar';

const strong = (text: string) => <span className="font-mono text-accent">{text}</span>;

function headline(r: AnswerRow): ReactNode {
  switch (r.type) {
    case 'choice':
      return (
        <>
          {strong(r.choice)} · confidence {formatProbability(r.confidence)}
        </>
      );
    case 'score':
      return (
        <>
          {strong(r.score.toFixed(2))} of {r.maxLevel} expected level · confidence {formatProbability(r.confidence)}
        </>
      );
    case 'noul':
      return <>{strong(formatProbability(r.probability))} yes</>;
    case 'missing':
      return (
        <span className="text-bad">
          {r.got ? `the model answered with a ${r.got}, not a ${r.expected}` : 'no answer came back for this question'}
        </span>
      );
  }
}

function bars(r: AnswerRow): ReactNode {
  switch (r.type) {
    case 'choice':
      return r.bars.map((b) => (
        <ProbabilityBar
          key={b.key}
          label={<span className="font-mono">{b.key}</span>}
          title={b.key}
          detail={b.description}
          probability={b.probability}
          win={b.key === r.choice}
        />
      ));
    case 'score': {
      const top = topBarKey(r.bars);
      return r.bars.map((b) => (
        <ProbabilityBar
          key={b.key}
          label={
            <>
              <span className="font-mono text-night-500">{b.key}</span> {b.description}
            </>
          }
          title={b.description ?? ''}
          probability={b.probability}
          win={b.key === top}
        />
      ));
    }
    case 'noul': {
      const yes = r.probability >= 0.5;
      return (
        <>
          <ProbabilityBar label="yes" title="yes" detail={r.whenTrue} probability={r.probability} win={yes} />
          <ProbabilityBar label="no" title="no" detail={r.whenFalse} probability={1 - r.probability} win={!yes} />
        </>
      );
    }
    case 'missing':
      return null;
  }
}

export function AnswerView({ r }: { r: AnswerRow }) {
  return (
    <section aria-label={`Answer for ${r.id}`} className="py-3">
      <h3 className="text-sm">
        <span className="selectable font-mono font-medium">{r.id}</span> → {headline(r)}
      </h3>
      <p className="mb-2 text-xs text-dim">{r.instructions}</p>
      {bars(r)}
    </section>
  );
}
