import { Badge } from '../shell/kit/Badge';
import { helpText } from '../shell/kit/helpText';

/** Marks a decision model; its tooltip says what one is. */
export function DecisionBadge() {
  return (
    <span title={helpText('models.decision')}>
      <Badge tone="accent">Decision</Badge>
    </span>
  );
}
