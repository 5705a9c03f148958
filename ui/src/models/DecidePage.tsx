// The Decide screen: typed questions about a piece of state, answered by a
// decision model on this machine or on the mesh.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useConn } from '../data/connection';
import { limitsPrefix, modelsPrefix, statusPrefix } from '../data/keys';
import { limitsPayload } from '../data/limits';
import {
  knowsDecisionModels,
  localDecisionModels,
  meshModelsOfKind,
  modelKind,
  targetListAnswered,
  unlistedChoice,
} from '../data/modelKinds';
import { loadPrefs } from '../data/prefs';
import { meshHost } from '../data/product';
import { useStatus } from '../data/queries';
import type { Limits } from '../data/records';
import { describeNodeState } from '../data/texts';
import { Badge } from '../kit/Badge';
import { Button } from '../kit/Button';
import { Card } from '../kit/Card';
import { ErrorBox } from '../kit/ErrorBox';
import { HelpPopover } from '../kit/HelpPopover';
import { SectionTitle } from '../kit/SectionTitle';
import { Spinner } from '../kit/Spinner';
import { inputFullClass } from '../kit/styles';
import type { ScreenId } from '../kit/screens';
import { AnswerView } from './AnswerView';
import {
  moveItem,
  pickerValue,
  saveDecideState,
  savedDecideState,
  splitPickerValue,
  stateHint,
  type DecisionRun,
  type TargetLabel,
} from './decideForm';
import {
  answerRows,
  buildDecisionRequest,
  DecisionError,
  exampleQuestions,
  exampleState,
  maxQuestions,
  newQuestion,
  postDecision,
  validateDecision,
  type DecisionFailure,
  type EditorQuestion,
  type QuestionType,
} from './decision';
import { localTarget, meshModelsQuery, meshTarget } from './mesh';
import { catalogQuery, decideModelsPollMs, modelsQuery } from './queries';
import { QuestionList } from './QuestionList';
import { ScreenHeader } from './screenParts';

export interface DecidePageProps {
  onNavigate: (screen: ScreenId) => void;
}

const noIssues: readonly string[] = [];

export function DecidePage({ onNavigate }: DecidePageProps) {
  const { api, conn } = useConn();
  const qc = useQueryClient();
  const status = useStatus();
  const [prefs] = useState(loadPrefs);
  const [initial] = useState(savedDecideState);

  const [stateText, setStateText] = useState(initial.stateText);
  const [questions, setQuestions] = useState(initial.questions);
  const [target, setTarget] = useState<TargetLabel>(initial.target);
  const [model, setModel] = useState(initial.model);
  const [run, setRun] = useState<DecisionRun | null>(initial.run);
  const [failure, setFailure] = useState<DecisionFailure | null>(null);
  const [running, setRunning] = useState(false);
  const [jsonOpen, setJsonOpen] = useState(false);
  const abortRef = useRef<AbortController | null>(null);

  useEffect(() => saveDecideState({ stateText, questions, target, model, run }), [stateText, questions, target, model, run]);
  // Leaving the screen cancels a run; its answer is never shown.
  useEffect(() => () => abortRef.current?.abort(), []);

  // The daemon's lists wait for the host's connection record: asked before it, they
  // go without the token, fail, and the catalogue is not asked again.
  const connected = conn !== null;
  const installed = useQuery({ ...modelsQuery(api, decideModelsPollMs), enabled: connected });
  const catalog = useQuery({ ...catalogQuery(api), enabled: connected });
  const mesh = useQuery(meshModelsQuery(prefs.meshBaseUrl, prefs.meshApiKey));

  const localModels = useMemo(
    () => localDecisionModels(installed.data ?? [], catalog.data ?? []),
    [installed.data, catalog.data],
  );
  const meshModels = useMemo(() => meshModelsOfKind(mesh.data ?? [], 'decision'), [mesh.data]);
  const predates = catalog.isSuccess && !knowsDecisionModels(catalog.data);
  const downloadable = useMemo(
    () => (catalog.data ?? []).filter((e) => modelKind(e) === 'decision' && !e.installed).length,
    [catalog.data],
  );
  const bothAnswered = installed.isSuccess && catalog.isSuccess;
  const listAnswered = targetListAnswered(target, { models: installed, catalog, mesh }, prefs.meshApiKey);
  const unlisted = useMemo(
    () => unlistedChoice(model, (target === 'local' ? localModels : meshModels).map((m) => m.id), listAnswered),
    [model, target, localModels, meshModels, listAnswered],
  );
  const unlistedOption = unlisted !== null && <option value={pickerValue(target, model)}>{unlisted}</option>;

  // The two rules that choose a local model by themselves; nothing is chosen for the mesh.
  useEffect(() => {
    if (target !== 'local') return;
    if (model === '') {
      if (localModels.length > 0) setModel(localModels[0].id);
    } else if (bothAnswered && !localModels.some((m) => m.id === model)) {
      setModel(localModels[0]?.id ?? '');
    }
  }, [target, model, localModels, bothAnswered]);

  const issues = useMemo(() => validateDecision(model, stateText, questions), [model, stateText, questions]);
  const formIssues = issues.filter((i) => i.question === undefined);
  const issuesByQuestion = useMemo(() => {
    const map = new Map<number, string[]>();
    for (const i of issues) {
      if (i.question === undefined) continue;
      const list = map.get(i.question);
      if (list) list.push(i.message);
      else map.set(i.question, [i.message]);
    }
    return map;
  }, [issues]);
  const issuesOf = useCallback((uid: number) => issuesByQuestion.get(uid) ?? noIssues, [issuesByQuestion]);
  // Built for the JSON panel only while it is open; a run builds its own.
  const shownRequest = useMemo(
    () => (jsonOpen ? JSON.stringify(buildDecisionRequest(model, stateText, questions), null, 2) : null),
    [jsonOpen, model, stateText, questions],
  );

  const inferenceTarget = target === 'mesh' ? meshTarget(prefs.meshBaseUrl, prefs.meshApiKey) : localTarget(api);
  const chosenLocal = target === 'local' ? localModels.find((m) => m.id === model) : undefined;

  const onQuestionChange = useCallback(
    (uid: number, update: (q: EditorQuestion) => EditorQuestion) =>
      setQuestions((list) => list.map((q) => (q.uid === uid ? update(q) : q))),
    [],
  );
  const onQuestionMove = useCallback(
    (index: number, step: -1 | 1) => setQuestions((list) => moveItem(list, index, step)),
    [],
  );
  const onQuestionRemove = useCallback((uid: number) => setQuestions((list) => list.filter((q) => q.uid !== uid)), []);
  const addQuestion = (type: QuestionType) => setQuestions((list) => [...list, newQuestion(type)]);

  const pick = (value: string) => {
    const next = splitPickerValue(value);
    setTarget(next.target);
    setModel(next.model);
    setFailure(null);
  };

  const runRequest = async () => {
    if (running || issues.length > 0) return;
    const request = buildDecisionRequest(model, stateText, questions);
    const controller = new AbortController();
    abortRef.current = controller;
    const runTarget = target;
    setRunning(true);
    setFailure(null);
    const started = performance.now();
    try {
      const response = await postDecision(inferenceTarget, request, controller.signal);
      if (!controller.signal.aborted) {
        setRun({ request, response, elapsedMs: performance.now() - started, target: runTarget });
      }
    } catch (e) {
      if (!controller.signal.aborted) {
        setRun(null);
        setFailure(
          e instanceof DecisionError ? e.failure : { kind: 'error', message: e instanceof Error ? e.message : String(e) },
        );
      }
    } finally {
      if (abortRef.current === controller) abortRef.current = null;
      setRunning(false);
      // A local run may have loaded the model.
      void qc.invalidateQueries({ queryKey: modelsPrefix });
    }
  };

  const stop = () => abortRef.current?.abort();

  const reset = () => {
    setStateText(exampleState);
    setQuestions(exampleQuestions());
    setRun(null);
    setFailure(null);
  };

  const serveNow = useMutation({
    mutationFn: async () => {
      const limits = await api.limits();
      await api.putLimits(limitsPayload({ ...limits, serve_policy: 'always' }, limits) as Partial<Limits>);
    },
    onSuccess: () => {
      setFailure(null);
      void qc.invalidateQueries({ queryKey: limitsPrefix });
      void qc.invalidateQueries({ queryKey: statusPrefix });
    },
  });

  const version = status.data?.version;
  const showEmptyCard = localModels.length === 0 && target === 'local' && !installed.isPending && !catalog.isPending;

  return (
    <div className="flex flex-col gap-5 p-6">
      <ScreenHeader
        title="Decide"
        line="Ask a decision model typed questions about a piece of state. It answers with probabilities, not text."
      >
        <div className="flex items-center gap-2">
          <HelpPopover id="decide.target" />
          {target === 'mesh' && <Badge tone="info">mesh</Badge>}
          <select
            aria-label="Decision model"
            className={`${inputFullClass} w-72`}
            value={pickerValue(target, model)}
            onChange={(e) => pick(e.target.value)}
          >
            {model === '' && (
              <option value={pickerValue(target, '')} disabled>
                pick a decision model
              </option>
            )}
            <optgroup label="On this machine — free, private">
              {target === 'local' && unlistedOption}
              {localModels.length === 0 ? (
                <option disabled value="local-none">
                  no local decision models
                </option>
              ) : (
                localModels.map((m) => (
                  <option key={m.id} value={pickerValue('local', m.id)}>
                    {m.loaded ? m.label : `${m.label} · on disk`}
                  </option>
                ))
              )}
            </optgroup>
            <optgroup label={`On the mesh — ${meshHost}`}>
              {target === 'mesh' && unlistedOption}
              {prefs.meshApiKey === '' ? (
                <option disabled value="mesh-none">
                  set an API key in Settings
                </option>
              ) : meshModels.length === 0 ? (
                <option disabled value="mesh-none">
                  {mesh.isLoading ? 'loading…' : 'no decision models on the mesh yet'}
                </option>
              ) : (
                meshModels.map((m) => (
                  <option key={m.id} value={pickerValue('mesh', m.id)}>
                    {m.display_name || m.id}
                  </option>
                ))
              )}
            </optgroup>
          </select>
        </div>
      </ScreenHeader>

      {showEmptyCard && (
        <Card>
          {predates ? (
            <>
              <h2 className="text-sm font-semibold">This daemon predates decision models</h2>
              <p className="mt-1 text-sm text-dim">
                {version ? `vaned ${version} ` : 'The running daemon '}
                does not know decision models or the endpoint that serves them. Update vaned to a release that has them;
                everything else keeps working meanwhile.
                {meshModels.length > 0 && ' Mesh decision models in the picker work today.'}
              </p>
            </>
          ) : (
            <>
              <h2 className="text-sm font-semibold">No decision model on this machine yet</h2>
              {downloadable > 0 ? (
                <div className="mt-1 flex flex-wrap items-center justify-between gap-3">
                  <p className="text-sm text-dim">
                    The catalog has {downloadable} — they carry a Decision badge on the Models screen. Download one and it
                    shows up here; it loads on the first run.
                  </p>
                  <Button kind="primary" onClick={() => onNavigate('models')}>
                    Open Models
                  </Button>
                </div>
              ) : (
                <p className="mt-1 text-sm text-dim">
                  {catalog.isError
                    ? "The daemon's catalog is unavailable, so there is nothing to pick from. Is the daemon running and up to date?"
                    : 'The catalog lists none right now. You can still build a request below.'}
                </p>
              )}
            </>
          )}
        </Card>
      )}

      <div className="grid grid-cols-1 items-start gap-6 min-[1280px]:grid-cols-2">
        <div className="flex min-w-0 flex-col gap-5">
          <section>
            <SectionTitle help="decide.state">State</SectionTitle>
            <Card>
              <label className="block">
                <span className="mb-1 block text-sm text-ink">What the questions are about — a ticket, a message, a record.</span>
                <textarea
                  className={`${inputFullClass} resize-y font-mono`}
                  rows={6}
                  value={stateText}
                  onChange={(e) => setStateText(e.target.value)}
                />
              </label>
              <p className="mt-1 text-xs text-dim">{stateHint(stateText)}</p>
            </Card>
          </section>

          <section>
            <SectionTitle help="decide.questions">{`Questions · ${questions.length}`}</SectionTitle>
            <Card>
              <QuestionList
                questions={questions}
                issuesOf={issuesOf}
                onChange={onQuestionChange}
                onMove={onQuestionMove}
                onRemove={onQuestionRemove}
              />
              <div className="mt-3 flex flex-wrap gap-2">
                {(
                  [
                    ['choice', '+ choice question'],
                    ['score', '+ score question'],
                    ['noul', '+ yes/no question'],
                  ] as const
                ).map(([type, label]) => (
                  <Button key={type} disabled={questions.length >= maxQuestions} onClick={() => addQuestion(type)}>
                    {label}
                  </Button>
                ))}
              </div>
            </Card>
          </section>

          {formIssues.length > 0 && (
            <div>
              {formIssues.map((i) => (
                <p key={i.message} className="text-sm text-bad">
                  {i.message}
                </p>
              ))}
            </div>
          )}

          <div className="flex flex-wrap items-center gap-3">
            {running ? (
              <Button onClick={stop}>■ Stop</Button>
            ) : (
              <Button kind="primary" disabled={issues.length > 0} onClick={() => void runRequest()}>
                Run
              </Button>
            )}
            <Button kind="ghost" disabled={running} onClick={reset}>
              reset example
            </Button>
            <span className="text-xs text-dim">
              {issues.length > 0
                ? `fix ${issues.length} ${issues.length === 1 ? 'issue' : 'issues'} to run`
                : target === 'local'
                  ? 'Runs on your hardware — nothing leaves this machine.'
                  : 'Runs on the Corvane mesh — input tokens are billed to your key.'}
            </span>
          </div>
        </div>

        <div className="flex min-w-0 flex-col gap-5 min-[1280px]:sticky min-[1280px]:top-0">
          <section>
            <SectionTitle help="decide.answers">Answers</SectionTitle>
            <Card>
              {failure && (
                <FailureBanner
                  failure={failure}
                  target={target}
                  statusState={status.data?.state}
                  version={version}
                  serving={serveNow.isPending}
                  onServeNow={() => serveNow.mutate()}
                />
              )}
              {running ? (
                <p className="flex items-center gap-2 text-sm text-dim">
                  <Spinner />
                  {chosenLocal && !chosenLocal.loaded
                    ? `Loading ${chosenLocal.label} into memory, then deciding…`
                    : target === 'mesh'
                      ? 'Waiting for the mesh…'
                      : 'Deciding…'}
                </p>
              ) : run ? (
                <RunView run={run} />
              ) : (
                !failure && (
                  <p className="text-sm text-dim">
                    Run the request to see each question's answer with its probabilities. Decision models generate no
                    tokens: only the input is counted.
                  </p>
                )
              )}
            </Card>
          </section>

          <section>
            <Button kind="ghost" aria-expanded={jsonOpen} onClick={() => setJsonOpen((o) => !o)}>
              {jsonOpen ? '▾ Request JSON' : '▸ Request JSON'}
            </Button>
            {jsonOpen && shownRequest && (
              <Card className="mt-2">
                <pre className="selectable max-h-96 overflow-auto whitespace-pre font-mono text-xs">
                  {shownRequest}
                </pre>
                <p className="mt-2 text-xs text-dim">
                  <code className="font-mono">POST {inferenceTarget.baseUrl}/v1/verdix</code> — questions and options are
                  answered in the order written.
                </p>
              </Card>
            )}
          </section>
        </div>
      </div>
    </div>
  );
}

function RunView({ run }: { run: DecisionRun }) {
  const rows = useMemo(() => answerRows(run.request, run.response), [run]);
  const footer = [
    run.response.model,
    run.target,
    `${(run.elapsedMs / 1000).toFixed(1)}s`,
    // The billed figure, written in full.
    `${run.response.usage.input_tokens.toLocaleString('en-US')} input tokens`,
  ].filter((part) => part !== '');
  return (
    <div>
      <div className="divide-y divide-line">
        {rows.map((r) => (
          <AnswerView key={r.id} r={r} />
        ))}
      </div>
      <p className="mt-2 flex items-center gap-1.5 font-mono text-xs text-dim">
        {footer.join(' · ')}
        <HelpPopover id="decide.inputTokens" />
      </p>
    </div>
  );
}

interface FailureBannerProps {
  failure: DecisionFailure;
  target: TargetLabel;
  statusState: string | undefined;
  version: string | undefined;
  serving: boolean;
  onServeNow: () => void;
}

const warnPanel = 'mb-3 rounded-lg border border-warn/30 bg-warn/10 px-3 py-2 text-sm';

function FailureBanner({ failure, target, statusState, version, serving, onServeNow }: FailureBannerProps) {
  if (failure.kind === 'not-serving') {
    const state = failure.state || statusState || 'yielded';
    const info = describeNodeState(state);
    return (
      <div className={`${warnPanel} flex flex-wrap items-start justify-between gap-3`}>
        <div className="min-w-0 flex-1">
          <p className="font-medium text-warn">{info.label} — your node declined the request</p>
          <p className="mt-1 text-dim">
            {info.detail || 'The serving policy says not right now.'} You can switch to serving always — change it back
            any time in Settings.
          </p>
        </div>
        <Button kind="primary" disabled={serving} onClick={onServeNow}>
          Serve now
        </Button>
      </div>
    );
  }
  if (failure.kind === 'unsupported') {
    return (
      <div role="alert" className={warnPanel}>
        <p className="font-medium text-warn">
          {target === 'local' ? 'Update the daemon to run decisions' : 'Not available on the mesh yet'}
        </p>
        <p className="selectable mt-1 text-dim">
          {failure.message}
          {target === 'local' && version ? ` (Running: vaned ${version}.)` : ''}
        </p>
      </div>
    );
  }
  return (
    <div className="mb-3">
      <ErrorBox error={failure.message} />
    </div>
  );
}
