import { Badge } from '../kit/Badge';
import { helpText } from '../kit/helpText';

/** Marks a decision model; its tooltip says what one is. */
export function DecisionBadge() {
  return (
    <span title={helpText('models.decision')}>
      <Badge tone="accent">Decision</Badge>
    </span>
  );
}
