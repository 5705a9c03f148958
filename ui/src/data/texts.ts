// Fixed texts that explain the node: serving states, model-event tones, actor
// badges and the help entries behind the "?" buttons.
import { consoleHost, meshHost } from './product';
import { isOlderVersion } from './versions';

export type Tone = 'good' | 'warn' | 'bad' | 'dim' | 'accent' | 'info';

export interface StateInfo {
  label: string;
  tone: Tone;
  detail: string;
}

const nodeStates: Record<string, StateInfo> = {
  serving: { label: 'Serving', tone: 'good', detail: 'Your node is available to run inference.' },
  yielded: {
    label: 'Yielded',
    tone: 'warn',
    detail: "You're using the computer, so the node stepped aside. It resumes when you go idle.",
  },
  'paused-battery': {
    label: 'Paused — on battery',
    tone: 'warn',
    detail: 'Serving is paused to save your battery. Plug in, or allow battery serving in Settings.',
  },
  'paused-thermal': {
    label: 'Paused — too hot',
    tone: 'warn',
    detail: 'The machine crossed its temperature limit. Serving resumes once it cools down.',
  },
  'outside-schedule': {
    label: 'Outside schedule',
    tone: 'dim',
    detail: 'Your serving schedule says not now. Adjust the schedule in Settings.',
  },
  starting: {
    label: 'Starting',
    tone: 'dim',
    detail: 'The model the daemon boots with is still downloading or loading.',
  },
  idle: {
    label: 'Idle',
    tone: 'dim',
    detail: 'Nothing is loaded right now. Models on disk load on the first request or placement.',
  },
  'no-model': {
    label: 'No model yet',
    tone: 'warn',
    detail: 'Nothing is loaded and nothing is on disk. Pick one on the Models screen, or let the mesh place one.',
  },
  draining: { label: 'Draining', tone: 'warn', detail: 'Finishing in-flight requests before pausing.' },
};

export function describeNodeState(state: string): StateInfo {
  const known = Object.prototype.hasOwnProperty.call(nodeStates, state) ? nodeStates[state] : undefined;
  return known ? { ...known } : { label: state || 'Unknown', tone: 'dim', detail: '' };
}

export function activityTone(kind: string): Tone {
  switch (kind) {
    case 'downloaded':
    case 'loaded':
      return 'good';
    case 'download_started':
    case 'assignment':
      return 'info';
    case 'evicted':
    case 'missing':
      return 'warn';
    case 'download_failed':
    case 'declined':
      return 'bad';
    case 'update_available':
      return 'accent';
    default:
      return 'dim';
  }
}

export function actorBadge(actor: string): { label: string; tone: Tone } {
  if (actor === 'mesh') return { label: 'mesh', tone: 'warn' };
  if (actor === 'operator') return { label: 'you', tone: 'accent' };
  return { label: actor || 'daemon', tone: 'dim' };
}

export interface HelpEntry {
  label: string;
  text: string;
}

export const helpTexts = {
  'sidebar.status': {
    label: 'the status line',
    text: "What your node is doing right now: its serving state and, while it works, the requests and downloads under way. It follows the daemon's own reports, updated every few seconds.",
  },
  'home.throughput': {
    label: 'throughput',
    text: 'Tokens this machine generated in the last 60 seconds, divided by 60. Your own chats and requests from the mesh both count.',
  },
  'home.requests': {
    label: 'requests',
    text: 'Requests finished on this node, kept across daemon restarts. Per minute counts the last 60 seconds; in flight is how many are running now.',
  },
  'home.requestsBefore081': {
    label: 'requests (this daemon)',
    text: 'Requests finished since the daemon last started; vaned 0.8.1 and later keep the count across restarts. Per minute counts the last 60 seconds; in flight is how many are running now.',
  },
  'home.tokens': {
    label: 'tokens',
    text: 'Tokens generated on this node, local chats included, kept across daemon restarts. Decisions and embeddings count as requests but generate no tokens.',
  },
  'home.tokensBefore081': {
    label: 'tokens (this daemon)',
    text: 'Tokens generated on this machine since the daemon last started, local chats included. The counter starts again from zero when the daemon restarts; vaned 0.8.1 and later keep it.',
  },
  'home.nodeId': {
    label: 'the node id',
    text: 'How the mesh identifies this machine. It appears in your account next to the earnings of this node; it is not a secret.',
  },
  'mesh.enroll': {
    label: 'enrolling',
    text: `A single-use code from your account at ${consoleHost} (or an invite email). The daemon exchanges it for a client certificate and then keeps one outbound connection to the mesh; it listens on no public port.`,
  },
  'mesh.certificate': {
    label: 'the certificate',
    text: 'The client certificate this node presents to the mesh. The daemon renews it when it is within 7 days of expiring; if it does expire, the node leaves the mesh until it is re-enrolled.',
  },
  'models.default': {
    label: 'the default model',
    text: 'The model that answers requests that name no model, and the one the daemon loads when it starts. It is never unloaded for being idle. “make default” switches at once and is remembered across restarts.',
  },
  'models.defaultBefore081': {
    label: 'the default model (this daemon)',
    text: 'The model that answers requests that name no model. It is never unloaded for being idle. On this daemon “make default” lasts until the daemon restarts; vaned 0.8.1 and later remember it.',
  },
  'chat.target': {
    label: 'where a chat runs',
    text: `“On this machine” runs on your own node: free, and nothing leaves the machine. “On the mesh” sends the conversation to ${meshHost} with the API key from Settings and is billed to that key.`,
  },
  'chat.thinking': {
    label: 'thinking',
    text: 'Lets a reasoning model think before it answers. The reasoning is shown folded above the reply; turning it off gives shorter, faster answers from models that support both.',
  },
  'chat.temperature': {
    label: 'temperature',
    text: 'How freely the model picks its words. Lower values give focused, repeatable replies; higher values give more varied ones. 0.7 suits most chats.',
  },
  'chat.topP': {
    label: 'top-p',
    text: 'The model only chooses among the most likely next tokens whose probabilities add up to this share. 1 considers every token; lower values keep replies on the likeliest path.',
  },
  'chat.maxTokens': {
    label: 'max tokens',
    text: "The most tokens one reply may generate; a longer reply is cut off there, and a thinking model's reasoning counts toward it. 0 is no limit: the reply runs until the model finishes or its context is full. On the mesh you pay for what is generated.",
  },
  'chat.seed': {
    label: 'the seed',
    text: 'A fixed seed makes the same prompt with the same settings give the same reply on the same model. Leave it empty for a new seed with every message.',
  },
  'chat.stop': {
    label: 'stop sequences',
    text: 'Texts that end the reply as soon as the model writes one of them; the stop text itself is not shown. Separate several with commas.',
  },
  'chat.systemPrompt': {
    label: 'the system prompt',
    text: 'Instructions the model reads before the conversation, such as a role, a tone or rules to follow. It is sent with every message of this chat.',
  },
  'decide.target': {
    label: 'where a decision runs',
    text: "“On this machine” asks a decision model installed on your node, free and private. “On the mesh” sends the state and questions to the mesh with the API key from Settings and is billed to that key.",
  },
  'decide.state': {
    label: 'state',
    text: 'The situation the model judges: any text, such as a message, a record or a description. Every question is answered about this same state.',
  },
  'decide.questions': {
    label: 'question types',
    text: 'A request takes 1 to 64 questions, each under an id you choose. A choice picks one of your options, a score places the state on a scale of 2 to 10 levels, and yes/no (“noul” in the API) returns the probability that the answer is yes.',
  },
  'decide.criteria': {
    label: 'criteria',
    text: 'What each possible answer means. A choice lists 2 to 255 option keys with optional descriptions, a score describes every level from lowest to highest, and yes/no may describe true and false. The model reads them in the order written.',
  },
  'decide.answers': {
    label: 'answers',
    text: 'Each answer carries the probability of every option or level. Confidence runs from 0, all options equally likely, to 1; a score is the probability-weighted level, so it can fall between two levels.',
  },
  'decide.inputTokens': {
    label: 'input tokens',
    text: 'How many tokens the model read for this request: the state, the questions and their criteria. A decision generates no tokens of its own, so this is what it costs.',
  },
  'models.disk': {
    label: 'disk use',
    text: 'Space the model store takes, against the disk budget from Settings. When a download would go over the budget, the least recently used models that are not pinned are deleted to make room.',
  },
  'models.memory': {
    label: 'memory use',
    text: 'Measured memory of the loaded models against the memory budget. A load that would exceed the budget first unloads idle models; if that is not enough, the load is refused.',
  },
  'models.status': {
    label: 'model status',
    text: 'Loaded models are in memory and answer at once; ready ones are on disk and load on their first request; downloading ones are still arriving. Assigned models were queued here by the mesh.',
  },
  'models.pin': {
    label: 'pinning',
    text: 'A pinned model is never deleted to make room on disk and never removed for being unused. You can still remove it yourself.',
  },
  'models.origin': {
    label: 'mesh-placed models',
    text: 'Models the mesh put on this machine to serve its customers. The mesh may remove them again; turn off mesh-managed models in Settings to keep it from placing any.',
  },
  'models.decision': {
    label: 'decision models',
    text: 'Models that answer typed questions with probabilities instead of writing text. They run on the Decide screen, not in Chat.',
  },
  'models.quant': {
    label: 'quantization',
    text: 'How finely the model’s weights are stored. Fewer bits take less memory and run faster at a small cost in quality; the suffix names the format.',
  },
  'models.fit': {
    label: 'fit',
    text: 'Compares the memory a model needs with this machine\'s: unified memory, or the first GPU\'s VRAM. “Tight” takes over 60% of it and leaves under 64 GB free; “too big” needs more than there is, and can still be downloaded.',
  },
  'earnings.settled': {
    label: 'settled earnings',
    text: 'Earnings that have vested and belong to your account. They count toward the balance you can cash out.',
  },
  'earnings.pending': {
    label: 'pending earnings',
    text: 'Earnings held in escrow. They vest after 7 clean days, the canary window; a node caught returning wrong results loses escrowed earnings first.',
  },
  'earnings.payout': {
    label: 'payouts',
    text: "What the mesh paid this account for tokens its nodes served: a share of what the customer paid, from 40% for the smallest model class to 75% for the largest, scaled by the node's reputation.",
  },
  'earnings.credits': {
    label: 'credits',
    text: 'The ledger counts in credits at a fixed rate to the dollar, never a floating one. Dollar figures on this screen are credits divided by the credits-per-USD number shown here.',
  },
  'earnings.estimated': {
    label: 'estimated earnings',
    text: "The node's own estimate from the work it served, shown until the mesh's ledger reports. The ledger's figures are what count.",
  },
  'earnings.redeem': {
    label: 'redeeming',
    text: 'Cashing out needs a balance of at least $25 and is paid monthly, on the 1st (UTC).',
  },
  'activity.events': {
    label: 'activity events',
    text: 'Model events on this node, newest first: downloads, loads, evictions and placements, with who caused them: you, the mesh or the daemon itself.',
  },
  'activity.log': {
    label: 'the daemon log',
    text: "The daemon's own log lines, newest last. Useful when something fails; it holds no prompts or replies.",
  },
  'live.origin': {
    label: 'who a request is for',
    text: 'This machine means your own apps through the local API; the mesh means a customer whose request the mesh sent here; a verification check is the mesh testing this node.',
  },
  'live.challenge': {
    label: 'mesh verification checks',
    text: 'A fingerprint challenge: the coordinator sends a fixed prompt whose correct output it already knows, to confirm this node runs the model it says it runs. They come when the node registers and at random afterwards.',
  },
  'live.history': {
    label: 'the request history',
    text: 'The last 200 requests that reached a model since the daemon started, held in memory and gone when it restarts. Facts only: no prompt, no reply and no error text is kept. A request refused before it reached a model is not listed.',
  },
  'live.tokens': {
    label: 'tokens so far',
    text: 'Tokens the model has generated for this request so far, reasoning included. It grows while the request runs.',
  },
  'live.outcome': {
    label: 'outcomes',
    text: 'How a request ended: ok, cancelled by the client or by the node stepping aside, input rejected when the model could not take it, or error.',
  },
  'settings.servePolicy': {
    label: 'when to serve',
    text: 'Idle only serves while you are away from the computer; always serves whenever the daemon runs; scheduled serves inside the windows you set. Pausing is a schedule with no windows.',
  },
  'settings.idleAfter': {
    label: 'idle after',
    text: 'How long the keyboard and mouse must be quiet before the node starts serving; on macOS and Linux a locked screen counts at once. When you return, running requests get a short grace period (2 seconds by default) and are then cancelled.',
  },
  'settings.maxTemp': {
    label: 'max temperature',
    text: 'Serving pauses while the machine is hotter than this and resumes when it cools. Only Linux reports a temperature to the daemon, so on macOS and Windows this never triggers.',
  },
  'settings.battery': {
    label: 'serving on battery',
    text: 'Whether the node serves while the machine runs on battery. Off keeps the battery for you; serving pauses until you plug in.',
  },
  'settings.meshManaged': {
    label: 'mesh-managed models',
    text: 'Lets the mesh download and load models here to match demand, within your disk and memory budgets. Off keeps only the models you install.',
  },
  'settings.diskBudget': {
    label: 'the disk budget',
    text: 'The most disk space the model store may take. To stay within it, the least recently used models that are not pinned are deleted before a download. 0 is no limit.',
  },
  'settings.retention': {
    label: 'keeping unused models',
    text: 'A model that is not pinned, not loaded, and has served no request for this many days is deleted, whether you or the mesh installed it. Checked when the daemon starts and every hour.',
  },
  'settings.memoryBudget': {
    label: 'the memory budget',
    text: 'The most memory loaded models may use together. A load over it first unloads idle models, mesh-placed ones before yours and never the default, and is refused if that is not enough. Auto is half of memory on Apple silicon.',
  },
  'settings.idleUnload': {
    label: 'idle unload',
    text: 'A loaded model that has had no request for this long is unloaded to free memory; it stays on disk. The default model is never unloaded for being idle.',
  },
  'settings.limits': {
    label: 'where these settings are saved',
    text: 'Saving writes limits.toml in the data directory, which overrides the same keys in config.toml; config.toml itself is never rewritten. Delete limits.toml to go back to what config.toml says.',
  },
  'settings.localApi': {
    label: 'the local API',
    text: 'An OpenAI-compatible API served by the daemon on this machine only. It needs no key unless local_api.require_auth_v1 is set in config.toml, which makes it require the daemon\'s token.',
  },
  'settings.mcp': {
    label: 'agent tooling (MCP)',
    text: "Connect adds a “corv mcp” entry to that app's own config. Its agent can then chat with your local models and list, download, load or unload them, through the daemon's local API; no port is opened.",
  },
  'settings.meshKey': {
    label: 'the API key',
    text: "A key from your Corvane account, kept in this app's settings. It is sent only to the mesh API, when Chat or Decide run a model on the mesh, and that usage is billed to it.",
  },
  'settings.startMinimized': {
    label: 'starting minimized',
    text: 'Opens the app in the tray only, without its window, when it starts. The node keeps serving either way; open the window from the tray icon.',
  },
  'settings.updates': {
    label: 'updates',
    text: 'The daemon never updates itself. One this app installed is updated by app updates, so a newer vaned is announced only once the app can install it; a Homebrew or hand-installed one is announced at once. Below the mesh\'s minimum version the node gets no work until it is updated.',
  },
} satisfies Record<string, HelpEntry>;

export type HelpKey = keyof typeof helpTexts;

export const versionedHelp: Partial<Record<HelpKey, { since: string; before: HelpKey }>> = {
  'home.requests': { since: '0.8.1', before: 'home.requestsBefore081' },
  'home.tokens': { since: '0.8.1', before: 'home.tokensBefore081' },
  'models.default': { since: '0.8.1', before: 'models.defaultBefore081' },
};

export function helpKeyFor(key: HelpKey, version?: string | null): HelpKey {
  const v = versionedHelp[key];
  if (!v) return key;
  if (typeof version === 'string' && version !== '' && !isOlderVersion(version, v.since)) return key;
  return v.before;
}
