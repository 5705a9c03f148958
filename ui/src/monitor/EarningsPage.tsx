import { useQuery } from '@tanstack/react-query';
import { useConn } from '../data/connection';
import { lifetimeHelp, lifetimeStats, sinceLabel, tokensLabel } from '../data/format';
import { earningsQuery, useStatus } from '../data/queries';
import { Card } from '../kit/Card';
import { ErrorBox } from '../kit/ErrorBox';
import { HelpPopover } from '../kit/HelpPopover';
import { LoadingBlock } from '../kit/LoadingBlock';
import { StatCard } from '../kit/StatCard';
import { earningsView, isLedger } from './earningsView';
import { RedeemCard } from './RedeemCard';

export function EarningsPage() {
  const { api } = useConn();
  const { data: status } = useStatus();
  const earnings = useQuery(earningsQuery(api));
  const ledger = !earnings.isError && isLedger(earnings.data);

  let body;
  if (earnings.isPending) body = <LoadingBlock />;
  else if (earnings.isError) body = <ErrorBox error={earnings.error} />;
  else {
    const lifetime = lifetimeStats(status?.stats);
    const view = earningsView(earnings.data, {
      since: sinceLabel(lifetime),
      tokensLabel: tokensLabel(lifetime),
      tokensTip: lifetimeHelp('home.tokens', lifetime, status?.version),
    });
    const grid =
      view.form === 'ledger' ? 'grid grid-cols-2 gap-3 lg:grid-cols-3' : 'grid grid-cols-2 gap-3 lg:grid-cols-4';
    body = (
      <>
        <div className={grid}>
          {view.cards.map((c) => (
            <StatCard key={c.label} label={c.label} value={c.value} sub={c.sub} tone={c.tone} help={c.help} tip={c.tip} />
          ))}
        </div>
        {view.form === 'ledger' ? (
          <Card>
            <p className="flex flex-wrap items-center gap-1 text-sm text-dim">
              {view.ledgerLine} <HelpPopover id="earnings.credits" />
            </p>
            {view.note && <p className="selectable mt-1 text-xs text-dim">{view.note}</p>}
          </Card>
        ) : (
          <Card>
            <p className="text-sm text-warn">{view.note}</p>
          </Card>
        )}
        <RedeemCard />
      </>
    );
  }

  return (
    <div className="flex h-full flex-col gap-5 overflow-y-auto p-6">
      <div>
        <h1 className="text-lg font-semibold">Earnings</h1>
        <p className="text-sm text-dim">
          {ledger
            ? 'Your operator account across all of your nodes, from the mesh ledger.'
            : 'What this node has earned by serving the mesh.'}
        </p>
      </div>
      {body}
    </div>
  );
}
