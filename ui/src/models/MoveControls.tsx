// Up, down and remove buttons of one editor row.
import { Button } from '../kit/Button';

export interface MoveControlsProps {
  /** The row's name in tooltips: "question dept", "option 2". */
  what: string;
  index: number;
  count: number;
  /** Remove is disabled while the list has no more than this many rows. */
  min: number;
  onMove: (step: -1 | 1) => void;
  onRemove: () => void;
}

export function MoveControls({ what, index, count, min, onMove, onRemove }: MoveControlsProps) {
  const up = `Move ${what} up`;
  const down = `Move ${what} down`;
  const remove = `Remove ${what}`;
  return (
    <div className="flex shrink-0 items-center gap-0.5">
      <Button kind="ghost" size="small" title={up} aria-label={up} disabled={index <= 0} onClick={() => onMove(-1)}>
        ↑
      </Button>
      <Button kind="ghost" size="small" title={down} aria-label={down} disabled={index >= count - 1} onClick={() => onMove(1)}>
        ↓
      </Button>
      <Button kind="danger" size="small" title={remove} aria-label={remove} disabled={count <= min} onClick={onRemove}>
        ✕
      </Button>
    </div>
  );
}
