import { wholeCount } from '../data/format';
import type { ChatParams, Prefs } from '../data/prefs';
import type { HelpKey } from '../data/texts';
import { Field } from '../kit/Field';
import { SettingRow } from '../kit/SettingRow';
import { inputFullClass } from '../kit/styles';
import { Switch } from '../kit/Switch';
import type { Conversation } from './store';

export interface InferencePanelProps {
  prefs: Prefs;
  setPrefs: (prefs: Prefs) => void;
  conv: Conversation | null;
  /** The system prompt area lost the focus: save its text in the conversation it was made for. */
  onSystemPrompt: (text: string, conversationId: number | null) => void;
  /** The system prompt as it stands while it is being edited. */
  onSystemPromptDraft?: (conversationId: number, text: string) => void;
}

/** A sampling value from 0 to `max`, its value in the caption with two decimals. */
function Slider(props: { label: string; help: HelpKey; max: number; step: number; value: number; onChange: (value: number) => void }) {
  return (
    <Field label={`${props.label} · ${props.value.toFixed(2)}`} help={props.help}>
      <input
        type="range"
        min={0}
        max={props.max}
        step={props.step}
        value={props.value}
        onChange={(e) => props.onChange(Number(e.currentTarget.value))}
        className="w-full accent-accent"
      />
    </Field>
  );
}

const numberOr = (text: string, empty: number | null) => (text.trim() === '' ? empty : Number(text));

/** The sampling settings shared by every conversation, and the open conversation's system prompt. */
export function InferencePanel({ prefs, setPrefs, conv, onSystemPrompt, onSystemPromptDraft }: InferencePanelProps) {
  const p = prefs.chatParams;
  const set = <K extends keyof ChatParams>(key: K, value: ChatParams[K]) =>
    setPrefs({ ...prefs, chatParams: { ...p, [key]: value } });

  return (
    <div className="flex w-72 flex-col gap-4 p-4">
      <div>
        <h2 className="text-[11px] font-semibold uppercase tracking-[0.14em] text-dim">Inference</h2>
        <p className="mt-1 text-xs text-dim">Applies to every conversation.</p>
      </div>
      <SettingRow label="Thinking" help="chat.thinking" description="Off: a model that reasons answers straight away.">
        <Switch label="Thinking" checked={p.thinking !== false} onChange={(on) => set('thinking', on)} />
      </SettingRow>
      <Slider label="Temperature" help="chat.temperature" max={2} step={0.05} value={p.temperature} onChange={(v) => set('temperature', v)} />
      <Slider label="Top-p" help="chat.topP" max={1} step={0.01} value={p.top_p} onChange={(v) => set('top_p', v)} />
      <Field label="Max tokens" help="chat.maxTokens" hint="0 is no limit: the reply runs until the model finishes or its context is full.">
        {/* The box shows the whole count that is sent. */}
        <input
          type="number"
          min={0}
          step={1}
          value={wholeCount(p.max_tokens)}
          onChange={(e) => set('max_tokens', wholeCount(e.currentTarget.value))}
          className={inputFullClass}
        />
      </Field>
      <Field label="Seed" help="chat.seed" hint="Blank picks a fresh seed per message.">
        <input
          type="number"
          value={p.seed ?? ''}
          placeholder="random"
          onChange={(e) => set('seed', numberOr(e.currentTarget.value, null))}
          className={inputFullClass}
        />
      </Field>
      <Field label="Stop sequences" help="chat.stop" hint="Comma-separated; generation halts at any of them.">
        <input
          type="text"
          value={p.stop}
          placeholder={'e.g. "###", END'}
          onChange={(e) => set('stop', e.currentTarget.value)}
          className={inputFullClass}
        />
      </Field>
      <div className="border-t border-line" />
      <Field
        label="System prompt"
        help="chat.systemPrompt"
        hint={conv ? 'This conversation only.' : 'Start a conversation first, then set its system prompt.'}
      >
        <textarea
          key={conv?.id ?? 'none'}
          defaultValue={conv?.system_prompt ?? ''}
          placeholder="You are…"
          disabled={!conv}
          onChange={(e) => conv && onSystemPromptDraft?.(conv.id, e.currentTarget.value)}
          onBlur={(e) => onSystemPrompt(e.currentTarget.value, conv?.id ?? null)}
          className={`${inputFullClass} min-h-24 resize-y`}
        />
      </Field>
    </div>
  );
}
