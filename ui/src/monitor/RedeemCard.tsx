import { Button } from '../kit/Button';
import { Card } from '../kit/Card';
import { HelpPopover } from '../kit/HelpPopover';
import { openRedeemPage } from '../kit/console';

export function RedeemCard() {
  return (
    <Card>
      <div className="flex items-center justify-between gap-4">
        <div>
          <div className="flex items-center gap-1 text-sm font-semibold">
            Redeem &amp; account <HelpPopover id="earnings.redeem" />
          </div>
          <p className="text-sm text-dim">Payouts and account history are in the console, on the web.</p>
        </div>
        <Button onClick={() => void openRedeemPage().catch(() => {})}>Open the console ↗</Button>
      </div>
    </Card>
  );
}
