// Shows a model's file in the file manager.
import { revealLabel } from '../data/versions';
import { Button } from '../kit/Button';

export interface RevealButtonProps {
  path: string;
  os?: string | null;
  onReveal: (path: string) => void;
}

export function RevealButton({ path, os, onReveal }: RevealButtonProps) {
  const label = revealLabel(os);
  return (
    <Button kind="ghost" size="small" title={label} aria-label={label} onClick={() => onReveal(path)}>
      <svg viewBox="0 0 16 16" width="14" height="14" fill="none" stroke="currentColor" strokeWidth="1.4" aria-hidden="true">
        <path d="M1.5 4.5v8a1 1 0 0 0 1 1h11a1 1 0 0 0 1-1v-6.5a1 1 0 0 0-1-1H8L6.5 3h-4a1 1 0 0 0-1 1.5z" />
      </svg>
    </Button>
  );
}
