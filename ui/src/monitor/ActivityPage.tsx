import { useState } from 'react';
import { useActivity, useActivityUnsupported } from '../data/queries';
import type { HelpKey } from '../data/texts';
import { Card } from '../kit/Card';
import { ErrorBox } from '../kit/ErrorBox';
import { HelpPopover } from '../kit/HelpPopover';
import { LoadingBlock } from '../kit/LoadingBlock';
import { useRequestsSupported } from '../kit/useRequestsSupported';
import { ActivityList } from './ActivityList';
import { DaemonLog } from './DaemonLog';
import { LiveRequests } from './LiveRequests';
import { Segmented } from './Segmented';

export type ActivityTab = 'requests' | 'events' | 'log';

const tabs: Record<ActivityTab, { label: string; help: HelpKey; description: string }> = {
  requests: {
    label: 'requests',
    help: 'live.history',
    description: 'What is running on this machine right now, and the requests it finished — newest first.',
  },
  events: {
    label: 'model events',
    help: 'activity.events',
    description: "What the mesh and the daemon did to this machine's models — newest first.",
  },
  log: { label: 'daemon log', help: 'activity.log', description: "The daemon's live log — most recent 1,000 lines." },
};

export function ActivityPage() {
  const requestsSupported = useRequestsSupported();
  const activity = useActivity();
  const activityUnsupported = useActivityUnsupported(activity);
  const [chosen, setChosen] = useState<ActivityTab | null>(null);

  const offered: ActivityTab[] = [];
  if (requestsSupported) offered.push('requests');
  if (!activityUnsupported) offered.push('events');
  offered.push('log');
  const shown = chosen !== null && offered.includes(chosen) ? chosen : offered[0];
  const tab = tabs[shown];

  return (
    <div className="flex h-full flex-col gap-3 p-6">
      <div className="flex items-start justify-between gap-4">
        <div>
          <div className="flex items-center gap-1">
            <h1 className="text-lg font-semibold">Activity</h1>
            <HelpPopover id={tab.help} />
          </div>
          <p className="text-sm text-dim">{tab.description}</p>
        </div>
        {offered.length > 1 && (
          <Segmented
            label="Activity view"
            options={offered.map((id) => ({ id, label: tabs[id].label }))}
            value={shown}
            onChange={setChosen}
          />
        )}
      </div>
      {shown === 'requests' && (
        <Card className="min-h-0 overflow-y-auto !p-0">
          <LiveRequests />
        </Card>
      )}
      {shown === 'events' && (
        <Card className="min-h-0 overflow-y-auto !p-0">
          {activity.isPending ? (
            <LoadingBlock />
          ) : activity.isError ? (
            <div className="p-4">
              <ErrorBox error={activity.error} />
            </div>
          ) : (
            <ActivityList events={Array.isArray(activity.data?.events) ? activity.data.events : []} />
          )}
        </Card>
      )}
      {shown === 'log' && <DaemonLog />}
    </div>
  );
}
