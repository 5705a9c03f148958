// The Chat screen: stored conversations at the left, the open conversation with
// its composer in the middle, and the inference settings at the right.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ClipboardEvent,
  type DragEvent,
  type KeyboardEvent,
} from 'react';
import { useConn } from '../data/connection';
import { convsKey, limitsPrefix, msgsKey, statusPrefix } from '../data/keys';
import { limitsPayload } from '../data/limits';
import { localChatModels, meshModelsOfKind, targetListAnswered, unlistedChoice } from '../data/modelKinds';
import { loadPrefs, savePrefs, type Prefs } from '../data/prefs';
import { meshHost } from '../data/product';
import { useStatus } from '../data/queries';
import type { Limits } from '../data/records';
import { describeNodeState } from '../data/texts';
import { localTarget, meshModelsQuery, meshTarget } from '../models/mesh';
import { catalogQuery, modelsQuery } from '../models/queries';
import { Badge } from '../kit/Badge';
import { Button } from '../kit/Button';
import { ConfirmDialog } from '../kit/ConfirmDialog';
import { ErrorBox } from '../kit/ErrorBox';
import { HelpPopover } from '../kit/HelpPopover';
import { AttachButton } from './AttachButton';
import {
  forgetImages,
  ImageError,
  imageName,
  imageSlots,
  localImageSupport,
  maxImages,
  meshImageSupport,
  noModelReason,
  overflowNotice,
  pasteCarriesImages,
  prepareImage,
  recallImages,
  rememberedImageCount,
  rememberImageCapable,
  wasImageCapable,
  type AttachedImage,
  type ImageSupport,
} from './attachments';
import { AttachmentStrip } from './AttachmentStrip';
import { ChatEmptyState } from './ChatEmptyState';
import { carriesFiles } from './dropGuard';
import { InferencePanel } from './InferencePanel';
import { MessageView } from './MessageView';
import { warmUpMarkdown } from './markdown';
import { hasVisibleText } from './segments';
import { messageKey, runSend, stopSend, storedThinkMs, useLiveExchange, useLoadingModel, useSendingIn } from './send';
import {
  deleteConversation,
  listConversations,
  listMessages,
  updateConversation,
  type Conversation,
  type Message,
} from './store';
import { chatRequestParams } from './stream';

export const inspectorKey = 'corvane.chat.inspector';

const refusedNotice =
  'The selected model does not take the attached images. Remove them, or pick a model that takes images.';
const budgetNotice = 'A request carries at most 4 images, so the model sees only the newest 4 in this chat.';

const noMessages: Message[] = [];

/** How often the daemon's model list is asked again while Chat is open. */
const modelsPollMs = 10_000;

/** Messages drawn at first when a conversation opens; more come as the user scrolls up. */
const messageWindow = 12;

function readInspector(): boolean {
  try {
    return localStorage.getItem(inspectorKey) !== 'closed';
  } catch {
    return true;
  }
}

/** A stored or screen-wide value that belongs to one conversation (null: the new chat). */
interface ForConversation<T> {
  conversationId: number | null;
  value: T;
}

export function ChatPage() {
  const { api, conn } = useConn();
  const qc = useQueryClient();
  const status = useStatus();

  const [prefs, setPrefsCopy] = useState<Prefs>(loadPrefs);
  const [selected, setSelected] = useState<number | null>(null);
  const [pendingDelete, setPendingDelete] = useState<{ id: number; title: string } | null>(null);
  const [target, setTarget] = useState<'local' | 'mesh'>('local');
  const [model, setModel] = useState('');
  const [attached, setAttached] = useState<AttachedImage[]>([]);
  const [pending, setPending] = useState(0);
  const [notice, setNotice] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const [text, setText] = useState('');
  const [error, setError] = useState<ForConversation<string> | null>(null);
  const [declined, setDeclined] = useState<ForConversation<string> | null>(null);
  const [serving, setServing] = useState(false);
  const [inspectorOpen, setInspectorOpen] = useState(readInspector);
  const [starting, setStarting] = useState(false);

  useEffect(warmUpMarkdown, []);
  const textBox = useRef<HTMLTextAreaElement>(null);
  const composer = useRef<HTMLDivElement>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  // What async work reads after awaits: the latest values, not those of its render.
  const latest = useRef({ attached, pending, state: status.data?.state });
  latest.current = { attached, pending, state: status.data?.state };
  const promptDrafts = useRef(new Map<number, string>());

  const convs = useQuery({ queryKey: convsKey, queryFn: listConversations });
  const msgs = useQuery({
    queryKey: msgsKey(selected ?? 0),
    queryFn: () => listMessages(selected!),
    enabled: selected !== null,
  });
  // The daemon's lists wait for the host's connection record, so that the first ask carries the token.
  const connected = conn !== null;
  const models = useQuery({ ...modelsQuery(api, modelsPollMs), enabled: connected });
  const mesh = useQuery(meshModelsQuery(prefs.meshBaseUrl, prefs.meshApiKey));
  const catalog = useQuery({ ...catalogQuery(api), enabled: connected });

  // The live answer re-renders only the message pane; the screen follows the send's start, end and loading.
  const sendingHere = useSendingIn(selected);
  const loading = useLoadingModel(selected);

  const modelRecords = useMemo(() => models.data ?? [], [models.data]);
  const localModels = useMemo(
    () => localChatModels(modelRecords, catalog.data ?? []).map((m) => m.id),
    [modelRecords, catalog.data],
  );
  const meshModels = useMemo(() => meshModelsOfKind(mesh.data ?? [], 'chat'), [mesh.data]);
  const listAnswered = targetListAnswered(target, { models, catalog, mesh }, prefs.meshApiKey);
  const unlisted = useMemo(
    () => unlistedChoice(model, target === 'local' ? localModels : meshModels.map((m) => m.id), listAnswered),
    [model, target, localModels, meshModels, listAnswered],
  );
  const unlistedOption = unlisted !== null && <option value={`${target}:${model}`}>{unlisted}</option>;
  const conv = useMemo(() => convs.data?.find((c) => c.id === selected) ?? null, [convs.data, selected]);
  const stored: Message[] = (selected !== null ? msgs.data : undefined) ?? noMessages;

  useEffect(() => {
    if (models.data) rememberImageCapable(api.baseUrl, models.data);
  }, [models.data, api.baseUrl]);

  const defaultModel = status.data?.default_model;
  // The first status tells the daemon's default model: wait for it (or its failure) before choosing.
  const statusSettled = !status.isPending;
  useEffect(() => {
    if (model === '' && target === 'local' && localModels.length > 0 && statusSettled) {
      setModel(defaultModel && localModels.includes(defaultModel) ? defaultModel : localModels[0]);
    }
  }, [model, target, localModels, defaultModel, statusSettled]);

  const support: ImageSupport = useMemo(() => {
    if (model === '') return { ok: false, reason: noModelReason };
    if (target === 'mesh') return meshImageSupport(meshModels.find((m) => m.id === model));
    return localImageSupport(
      modelRecords.find((m) => m.id === model),
      wasImageCapable(api.baseUrl, model),
    );
  }, [model, target, meshModels, modelRecords, api.baseUrl]);
  const refused = attached.length > 0 && !support.ok;
  const busy = sendingHere || (starting && selected === null);
  const canSend = model !== '' && pending === 0 && !refused && !busy && (hasVisibleText(text) || attached.length > 0);

  const chooseModel = (value: string) => {
    const colon = value.indexOf(':');
    setTarget(value.slice(0, colon) === 'mesh' ? 'mesh' : 'local');
    setModel(value.slice(colon + 1));
    setNotice(null);
  };

  // Preferences: a change of a chat parameter replaces only that in what is stored now.
  const setPrefs = useCallback((next: Prefs) => {
    const fresh = loadPrefs();
    fresh.chatParams = next.chatParams;
    try {
      savePrefs(fresh);
    } catch {
      // storage refused: the change holds for this screen only
    }
    setPrefsCopy(fresh);
  }, []);

  const addImages = async (files: File[]) => {
    if (files.length === 0) return;
    if (!support.ok) {
      setNotice(support.reason);
      return;
    }
    const { take, over } = imageSlots(latest.current.attached.length + latest.current.pending, files.length);
    const notices = over > 0 ? [overflowNotice(over)] : [];
    setPending((p) => p + take);
    for (const file of files.slice(0, take)) {
      try {
        const img = await prepareImage(file, file.name);
        setAttached((a) => (a.length >= maxImages ? a : [...a, img]));
      } catch (e) {
        notices.push(e instanceof ImageError ? e.message : `${imageName(file.name)} could not be attached.`);
      } finally {
        setPending((p) => p - 1);
      }
    }
    if (!mounted.current) return;
    setNotice(notices.length ? notices.join(' ') : null);
    textBox.current?.focus();
  };

  const sendMessage = async (typed: string) => {
    if (busy || latest.current.pending > 0 || refused || model === '') return;
    const images = latest.current.attached;
    if (!hasVisibleText(typed) && images.length === 0) return;
    setError(null);
    setDeclined(null);
    const record = target === 'local' ? modelRecords.find((m) => m.id === model) : undefined;
    const conversationId = selected;
    // The prompt as it stands in the panel, even before its edit was saved.
    const systemPrompt =
      conversationId === null ? '' : (promptDrafts.current.get(conversationId) ?? conv?.system_prompt ?? '');
    if (conversationId === null) setStarting(true);
    const outcome = await runSend(
      {
        conversationId,
        text: typed,
        images,
        model,
        target,
        chatTarget: target === 'mesh' ? meshTarget(prefs.meshBaseUrl, prefs.meshApiKey) : localTarget(api),
        systemPrompt,
        takesImages: support.ok,
        cold: record !== undefined && record.loaded === false,
        params: chatRequestParams(prefs.chatParams),
      },
      {
        queryClient: qc,
        currentState: () => latest.current.state,
        onConversation: (c) => {
          if (mounted.current) setSelected(c.id);
        },
        onStarted: () => {
          if (!mounted.current) return;
          setStarting(false);
          setText((t) => (t === typed ? '' : t));
          setAttached((a) => a.filter((img) => !images.includes(img)));
          setNotice(null);
        },
      },
    );
    if (!mounted.current) return;
    setStarting(false);
    if (outcome.error !== undefined) setError({ conversationId: outcome.conversationId, value: outcome.error });
    if (outcome.declined !== undefined) setDeclined({ conversationId: outcome.conversationId, value: outcome.declined });
  };

  const serveNow = async () => {
    setServing(true);
    try {
      const limits = await api.limits();
      await api.putLimits(limitsPayload({ ...limits, serve_policy: 'always' }, limits) as Partial<Limits>);
      if (!mounted.current) return;
      setDeclined(null);
      void qc.invalidateQueries({ queryKey: limitsPrefix });
      void qc.invalidateQueries({ queryKey: statusPrefix });
    } catch {
      // the banner stays
    } finally {
      if (mounted.current) setServing(false);
    }
  };

  const newChat = () => {
    setSelected(null);
    setError(null);
    setDeclined(null);
    textBox.current?.focus();
  };

  const confirmDelete = async () => {
    const doomed = pendingDelete;
    setPendingDelete(null);
    if (!doomed) return;
    stopSend(doomed.id);
    try {
      await deleteConversation(doomed.id);
    } catch {
      return;
    }
    forgetImages(doomed.id);
    promptDrafts.current.delete(doomed.id);
    if (mounted.current) setSelected((s) => (s === doomed.id ? null : s));
    void qc.invalidateQueries({ queryKey: convsKey });
  };

  const saveSystemPrompt = (value: string, conversationId: number | null) => {
    if (conversationId === null) return;
    updateConversation(conversationId, { system_prompt: value })
      .then(() => qc.invalidateQueries({ queryKey: convsKey }))
      .catch(() => {});
  };

  const toggleInspector = () => {
    setInspectorOpen((open) => {
      try {
        localStorage.setItem(inspectorKey, open ? 'closed' : 'open');
      } catch {
        // kept for this page life only
      }
      return !open;
    });
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || e.shiftKey) return;
    // Enter that ends an input-method composition only commits it.
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    void sendMessage(text);
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = Array.from(e.clipboardData.files);
    const images = files.filter((f) => f.type.startsWith('image/'));
    if (!pasteCarriesImages(Array.from(e.clipboardData.types), images.length)) return;
    e.preventDefault();
    void addImages(images);
  };

  const drag = {
    onDragEnter: (e: DragEvent) => {
      if (carriesFiles(e.dataTransfer.types)) setDragging(true);
    },
    onDragOver: (e: DragEvent) => {
      if (!carriesFiles(e.dataTransfer.types)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'copy';
    },
    onDragLeave: (e: DragEvent) => {
      if (!composer.current?.contains(e.relatedTarget as Node | null)) setDragging(false);
    },
    onDrop: (e: DragEvent) => {
      if (!carriesFiles(e.dataTransfer.types)) return;
      e.preventDefault();
      setDragging(false);
      void addImages(Array.from(e.dataTransfer.files));
    },
  };

  const newestRate = useMemo(() => {
    for (let i = stored.length - 1; i >= 0; i--) if (stored[i].role === 'assistant') return stored[i].tok_per_sec ?? 0;
    return 0;
  }, [stored]);

  const shownError = error && error.conversationId === selected ? error.value : null;
  const shownDecline = declined && declined.conversationId === selected ? declined.value : null;
  const statusLine = (() => {
    if (notice) return { text: notice, warn: true };
    if (refused) return { text: refusedNotice, warn: true };
    if (loading !== null) return { text: `Loading ${loading} into memory…`, warn: false };
    if (support.ok && rememberedImageCount(selected) + attached.length > maxImages) return { text: budgetNotice, warn: false };
    return {
      text: target === 'mesh' ? 'Runs on the Corvane mesh.' : 'Runs on your hardware — nothing leaves this machine.',
      warn: false,
    };
  })();

  return (
    <div className="flex h-full min-h-0">
      <h1 className="sr-only">Chat</h1>
      <ConversationColumn
        convs={convs.data}
        selected={selected}
        onSelect={setSelected}
        onNew={newChat}
        onDelete={(c) => setPendingDelete({ id: c.id, title: c.title })}
      />

      <div className="flex min-w-0 flex-1 flex-col">
        <div className="flex h-12 shrink-0 items-center gap-2 border-b border-line px-4">
          <select
            aria-label="Model"
            value={`${target}:${model}`}
            onChange={(e) => chooseModel(e.currentTarget.value)}
            className="max-w-[22rem] rounded-lg border border-line bg-panel-2 px-2 py-1 text-sm text-ink outline-none focus:border-night-500"
          >
            <optgroup label="On this machine — free, private">
              {target === 'local' && unlistedOption}
              {localModels.length === 0 ? (
                <option value="local:" disabled>
                  no local models
                </option>
              ) : (
                localModels.map((id) => (
                  <option key={id} value={`local:${id}`}>
                    {id}
                  </option>
                ))
              )}
            </optgroup>
            <optgroup label={`On the mesh — ${meshHost}`}>
              {target === 'mesh' && unlistedOption}
              {prefs.meshApiKey === '' ? (
                <option value="mesh:" disabled>
                  set an API key in Settings
                </option>
              ) : (
                meshModels.map((m) => (
                  <option key={m.id} value={`mesh:${m.id}`}>
                    {m.display_name || m.id}
                  </option>
                ))
              )}
            </optgroup>
          </select>
          <HelpPopover id="chat.target" />
          {target === 'mesh' && <Badge tone="info">mesh</Badge>}
          <div className="flex-1" />
          {newestRate > 0 && <span className="mono text-xs text-dim">{newestRate.toFixed(1)} tok/s</span>}
          <button
            type="button"
            aria-label="Toggle inference settings panel"
            title={inspectorOpen ? 'Hide inference settings' : 'Inference settings'}
            onClick={toggleInspector}
            className={`flex h-8 w-8 items-center justify-center rounded-lg ${inspectorOpen ? 'bg-panel-2 text-accent' : 'text-dim hover:text-ink'}`}
          >
            <svg viewBox="0 0 16 16" aria-hidden="true" className="h-4 w-4" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round">
              <path d="M2 4h7M12 4h2M2 8h2M7 8h7M2 12h5M10 12h4" />
              <circle cx="10.5" cy="4" r="1.5" />
              <circle cx="5.5" cy="8" r="1.5" />
              <circle cx="8.5" cy="12" r="1.5" />
            </svg>
          </button>
        </div>

        <MessagePane
          conversationId={selected}
          stored={stored}
          storedAt={msgs.dataUpdatedAt}
          modelReady={localModels.length > 0}
        />

        <div className="mx-auto w-full max-w-3xl px-4">
          {shownDecline !== null && <DeclinedBanner state={shownDecline} serving={serving} onServe={serveNow} />}
          {shownError !== null && (
            <div className="mb-2">
              <ErrorBox error={shownError} />
            </div>
          )}
        </div>

        <div ref={composer} className="mx-auto w-full max-w-3xl px-4 pb-4" {...drag}>
          <div className={`rounded-xl border bg-panel p-2 ${dragging ? 'border-accent' : 'border-line'}`}>
            <AttachmentStrip
              images={attached}
              pending={pending}
              onRemove={(id) => {
                setAttached((a) => a.filter((img) => img.id !== id));
                setNotice(null);
                textBox.current?.focus();
              }}
            />
            <div className="flex items-end gap-2">
              <AttachButton support={support} onFiles={(files) => void addImages(files)} onBlocked={setNotice} />
              <textarea
                ref={textBox}
                aria-label="Message"
                value={text}
                rows={Math.min(6, Math.max(1, text.split('\n').length))}
                placeholder={target === 'mesh' ? 'Message a mesh model…' : 'Message your node…'}
                onChange={(e) => setText(e.currentTarget.value)}
                onKeyDown={onKeyDown}
                onPaste={onPaste}
                className="selectable max-h-48 min-w-0 flex-1 resize-none bg-transparent px-1 py-1.5 text-sm text-ink outline-none placeholder:text-night-600"
              />
              {sendingHere ? (
                <Button onClick={() => selected !== null && stopSend(selected)}>■ Stop</Button>
              ) : (
                <Button kind="primary" disabled={!canSend} onClick={() => void sendMessage(text)}>
                  Send
                </Button>
              )}
            </div>
          </div>
          <div className="mt-1.5 flex justify-between gap-4 px-1 text-[11px]">
            <span aria-live="polite" className={statusLine.warn ? 'text-warn' : 'text-dim'}>
              {statusLine.text}
            </span>
            <span className="shrink-0 text-night-600">enter to send · shift+enter for a new line</span>
          </div>
        </div>
      </div>

      <aside
        className={`shrink-0 overflow-y-auto overflow-x-hidden transition-[width] duration-200 ${inspectorOpen ? 'w-72 border-l border-line' : 'w-0'}`}
      >
        <InferencePanel
          prefs={prefs}
          setPrefs={setPrefs}
          conv={conv}
          onSystemPrompt={saveSystemPrompt}
          onSystemPromptDraft={(id, value) => promptDrafts.current.set(id, value)}
        />
      </aside>

      <ConfirmDialog
        open={pendingDelete !== null}
        title={`Delete "${pendingDelete?.title ?? ''}"?`}
        body="The conversation and its messages are removed from this computer."
        confirmLabel="Delete"
        onConfirm={() => void confirmDelete()}
        onCancel={() => setPendingDelete(null)}
      />
    </div>
  );
}

function ConversationColumn({
  convs,
  selected,
  onSelect,
  onNew,
  onDelete,
}: {
  convs: Conversation[] | undefined;
  selected: number | null;
  onSelect: (id: number) => void;
  onNew: () => void;
  onDelete: (c: Conversation) => void;
}) {
  return (
    <div className="flex w-56 shrink-0 flex-col border-r border-line">
      <div className="p-3">
        <Button className="w-full" onClick={onNew}>
          + New chat
        </Button>
      </div>
      <ul className="min-h-0 flex-1 overflow-y-auto px-2 pb-3">
        {convs?.length === 0 && <li className="px-2 py-3 text-xs text-dim">No conversations yet.</li>}
        {convs?.map((c) => (
          <li key={c.id} className="group relative">
            <button
              type="button"
              onClick={() => onSelect(c.id)}
              aria-current={c.id === selected ? 'true' : undefined}
              className={`w-full rounded-lg px-2 py-1.5 pr-7 text-left ${c.id === selected ? 'bg-white/10' : 'hover:bg-panel'}`}
            >
              <div className="truncate text-sm text-ink">{c.title}</div>
              <div className="truncate text-[11px] text-night-500">
                {c.target === 'mesh' ? 'mesh · ' : ''}
                {c.model ?? ''}
              </div>
            </button>
            <button
              type="button"
              aria-label={`delete ${c.title}`}
              onClick={() => onDelete(c)}
              className="absolute right-1.5 top-1.5 hidden h-5 w-5 items-center justify-center rounded text-dim hover:text-bad group-focus-within:flex group-hover:flex"
            >
              ×
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

function DeclinedBanner({ state, serving, onServe }: { state: string; serving: boolean; onServe: () => void }) {
  const info = describeNodeState(state || 'yielded');
  return (
    <div role="alert" className="mb-2 flex items-center gap-4 rounded-lg border border-warn/30 bg-warn/10 px-3 py-2 text-sm">
      <div className="min-w-0 flex-1">
        <div className="font-medium text-warn">{info.label} — your node declined the request</div>
        <div className="mt-0.5 text-xs text-dim">
          {info.detail || 'The serving policy says not right now.'}{' '}
          You can switch to serving always — change it back any time in Settings.
        </div>
      </div>
      <Button kind="primary" disabled={serving} onClick={onServe}>
        Serve now
      </Button>
    </div>
  );
}

function MessagePane({
  conversationId,
  stored,
  storedAt,
  modelReady,
}: {
  conversationId: number | null;
  stored: Message[];
  storedAt: number;
  modelReady: boolean;
}) {
  const live = useLiveExchange(conversationId);
  const pane = useRef<HTMLDivElement>(null);
  const top = useRef<HTMLDivElement>(null);
  // Long conversations draw their newest messages first and earlier ones as the user scrolls up.
  const [shown, setShown] = useState({ conversationId, count: messageWindow });
  if (shown.conversationId !== conversationId) setShown({ conversationId, count: messageWindow });
  const from = Math.max(0, stored.length - shown.count);

  useEffect(() => {
    const el = top.current;
    if (!el || from === 0 || typeof IntersectionObserver === 'undefined') return;
    const seen = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setShown((s) => ({ ...s, count: s.count + messageWindow }));
      },
      { root: pane.current },
    );
    seen.observe(el);
    return () => seen.disconnect();
  }, [from]);

  useLayoutEffect(() => {
    const el = pane.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [storedAt, live, conversationId]);

  // Read on every render: a row read back while its send was still storing it gets its live key only after.
  const storedKeys = new Set(stored.map(messageKey));
  const items = stored.slice(from).map((m) => (
    <MessageView
      key={messageKey(m)}
      role={m.role}
      content={m.content}
      meta={m}
      thinkMs={m.role === 'assistant' ? storedThinkMs(m.id) : undefined}
      images={m.role === 'user' ? recallImages(conversationId, m.id) : undefined}
    />
  ));
  if (live) {
    if (!storedKeys.has(live.user.key)) {
      items.push(<MessageView key={live.user.key} role="user" content={live.user.text} images={live.user.images} />);
    }
    if (!storedKeys.has(live.answer.key)) {
      items.push(
        <MessageView
          key={live.answer.key}
          role="assistant"
          content={live.answer.text}
          segments={live.answer.segments}
          thinkStartedAt={live.answer.thinkStartedAt}
          thinkMs={live.answer.thinkMs}
          streaming
        />,
      );
    }
  }

  return (
    <div ref={pane} className="min-h-0 flex-1 overflow-y-auto">
      <div className="mx-auto max-w-3xl space-y-4 px-4 py-4">
        {from > 0 && <div ref={top} className="h-px" />}
        {items.length === 0 ? <ChatEmptyState modelReady={modelReady} /> : items}
      </div>
    </div>
  );
}
