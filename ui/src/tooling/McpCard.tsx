import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { mcpStatesPrefix } from '../data/keys';
import { Badge } from '../kit/Badge';
import { Button } from '../kit/Button';
import { Card } from '../kit/Card';
import { CopyButton } from '../kit/CopyButton';
import { ErrorBox, errorMessage } from '../kit/ErrorBox';
import { SettingRow } from '../kit/SettingRow';
import {
  claudeAddCommand,
  connectMcpClient,
  mcpClientsQuery,
  mcpClientTable,
  mcpSnippet,
  mcpStateBadges,
  mcpStatesQuery,
  type ConnectResult,
  type McpClientId,
} from './mcp';

const mono = 'font-mono';

function resultLine(id: McpClientId, result: ConnectResult): string {
  if (!result.changed) return 'Already set up — nothing to change.';
  if (id === 'claude-code') return 'Registered with Claude Code.';
  return `Written${result.backup ? ' (previous file kept as .bak)' : ''}.`;
}

/** A monospace block the user can select and copy. */
function CopyBlock({ text, className = '' }: { text: string; className?: string }) {
  return (
    <div className={`mt-1 flex items-start gap-2 rounded-lg border border-line bg-night-900 px-3 py-1.5 ${className}`}>
      <pre className={`selectable min-w-0 flex-1 overflow-x-auto text-xs text-ink ${mono}`}>{text}</pre>
      <CopyButton text={text} />
    </div>
  );
}

/** Registration of the node's tool in the assistants: each one's state, connect buttons and the texts to paste. */
export function McpCard() {
  const queryClient = useQueryClient();
  const clients = useQuery(mcpClientsQuery);
  const list = clients.data;
  const corv = list?.corv ? list.corv : null;
  const states = useQuery({ ...mcpStatesQuery(corv ?? '', list?.clients ?? []), enabled: corv !== null });
  const [last, setLast] = useState<{ id: McpClientId; result: ConnectResult } | null>(null);
  const [snippetShown, setSnippetShown] = useState(false);
  const connect = useMutation({
    mutationFn: (id: McpClientId) => connectMcpClient(id),
    onSuccess: (result, id) => {
      setLast({ id, result });
      void queryClient.invalidateQueries({ queryKey: mcpStatesPrefix });
    },
  });

  const pathOf = (id: McpClientId) => list?.clients.find((c) => c.id === id)?.path ?? '';
  const noClaudeCli = list !== undefined && !list.claude_cli;

  return (
    <Card>
      <p className="text-xs text-dim">
        Let your agent tooling use this node — chat with the models you have, see what's loaded, pull and load
        models — over MCP. Each button writes one server entry into that app's config and leaves everything else in
        it alone (a <code className={mono}>.bak</code> copy is made first).
      </p>
      {clients.isError && (
        <div className="mt-3">
          <ErrorBox error={clients.error} />
        </div>
      )}
      {list !== undefined && corv === null && (
        <p className="mt-3 text-xs text-warn">
          The <code className={mono}>corv</code> command isn't installed yet — run setup first. The entries need its
          absolute path.
        </p>
      )}
      <div className="mt-3 space-y-3">
        {mcpClientTable.map(({ id, label, after }, index) => {
          const state = states.data?.[id];
          const pending = connect.isPending && connect.variables === id;
          const failed = connect.isError && connect.variables === id;
          const withoutCli = id === 'claude-code' && noClaudeCli;
          return (
            <SettingRow
              key={id}
              divider={index > 0}
              label={
                <>
                  {label}
                  {state && <Badge tone={mcpStateBadges[state].tone}>{mcpStateBadges[state].text}</Badge>}
                </>
              }
              description={
                <>
                  <span className={`selectable block break-all ${mono}`}>{pathOf(id)}</span>
                  {state === 'stale' && <span className="block">An older entry points at a different corv — Connect repoints it.</span>}
                  {state === 'unreadable' && (
                    <span className="block text-bad">
                      That file isn't JSON we can merge into; fix it by hand (or move it aside) and try again.
                    </span>
                  )}
                  {withoutCli && corv !== null && (
                    <span className="mt-1 block">
                      <code className={mono}>claude</code> isn't somewhere the app can find it — run this in a terminal
                      instead:
                      <CopyBlock text={claudeAddCommand(corv)} />
                    </span>
                  )}
                  {last?.id === id && (
                    <span className="mt-1 block text-good">{`${resultLine(id, last.result)} ${after}`}</span>
                  )}
                  {failed && (
                    <span className="selectable mt-1 block whitespace-pre-wrap break-words text-bad">
                      {errorMessage(connect.error)}
                    </span>
                  )}
                </>
              }
            >
              {!withoutCli && (
                <Button
                  kind={state === 'connected' ? 'secondary' : 'primary'}
                  size="small"
                  disabled={corv === null || pending || state === 'unreadable'}
                  onClick={() => {
                    setLast(null);
                    connect.mutate(id);
                  }}
                >
                  {pending ? 'Connecting…' : state === 'connected' ? 'Reconnect' : 'Connect'}
                </Button>
              )}
            </SettingRow>
          );
        })}
      </div>
      <div className="mt-3 border-t border-line pt-3 text-xs text-dim">
        Loopback only: the client runs <code className={mono}>corv mcp</code> as you, with the same token as the CLI;
        no port is opened. We never restart the other apps — you do.{' '}
        <button type="button" className="text-accent hover:underline" onClick={() => setSnippetShown((s) => !s)}>
          {snippetShown ? 'hide config' : 'show config'}
        </button>
      </div>
      {snippetShown &&
        (corv !== null ? (
          <div className="mt-2">
            <CopyBlock text={mcpSnippet(corv)} />
            <p className="mt-1 text-xs text-dim">
              Paste into Claude Desktop's or Cursor's file above (merge the <code className={mono}>mcpServers</code>{' '}
              object if it has other servers), or a project's <code className={mono}>.mcp.json</code> /{' '}
              <code className={mono}>.cursor/mcp.json</code>.
            </p>
          </div>
        ) : (
          <p className="mt-2 text-xs text-dim">No corv yet — nothing to show.</p>
        ))}
    </Card>
  );
}
