// The Decide or Models screen (?screen=decide|models) over the browser shim,
// with a daemon answered in the page: a catalogue of 2,000 entries, and the
// Decide editor filled with 64 questions of 255 options before it mounts.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { createRoot } from 'react-dom/client';
import '../../../ui/src/index.css';
import { ConnectionProvider } from '../../../ui/src/data/connection';
import { installBrowserShim } from '../../../ui/src/host/shim';
import { DecidePage } from '../../../ui/src/models/DecidePage';
import { saveDecideState } from '../../../ui/src/models/decideForm';
import { maxOptions, maxQuestions, newOption, newQuestion, type ChoiceQuestion } from '../../../ui/src/models/decision';
import { ModelsPage } from '../../../ui/src/models/ModelsPage';

const GB = 1024 ** 3;
const families = ['qwen', 'gemma', 'llama', 'mistral', 'deepseek', 'phi', 'gpt-oss', 'nomic'];
const catalog = Array.from({ length: 2000 }, (_, i) => {
  const family = families[i % families.length];
  const params = [1, 3, 7, 8, 14, 32, 70][i % 7];
  return {
    id: `vane/${family}-${params}b-${i}`,
    display_name: `${family[0].toUpperCase()}${family.slice(1)} ${params}B variant ${i}`,
    family,
    params_b: params,
    quant: i % 2 ? 'Q4_K_M' : 'Q8_0',
    context_length: 32_768,
    license: 'apache-2.0',
    size_bytes: params * 0.6 * GB,
    parts_total: params > 30 ? 3 : 1,
    installed: i % 50 === 0,
    min_ram_mb: params * 700,
    decision: i % 40 === 1,
  };
});

const daemon: Record<string, unknown> = {
  '/api/v1/status': {
    state: 'serving',
    version: '0.9.10',
    models_loaded: 1,
    inflight: 0,
    stats: {},
    hardware: { cpu_model: 'cpu', cpu_cores: 16, ram_mb: 65_536, os: 'linux', arch: 'x86_64', gpus: [] },
    disk: { dir: '/models', models_bytes: 40 * GB, partial_bytes: 0, budget_bytes: 0, free_bytes: 400 * GB },
    memory: { used_mb: 9000, budget_mb: 0, total_mb: 65_536 },
  },
  '/api/v1/models': {
    models: [
      { id: 'vane/judge', state: 'ready', loaded: true, loaded_mb: 2100, default: false, pinned: false, origin: 'operator', size_bytes: 2 * GB },
      { id: catalog[0].id, state: 'ready', loaded: false, default: true, pinned: false, origin: 'operator', size_bytes: GB },
    ],
  },
  '/api/v1/catalog': { models: [...catalog, { ...catalog[1], id: 'vane/judge', installed: true, decision: true }] },
};

installBrowserShim({
  commands: {
    node_connection: () => ({
      base_url: 'http://127.0.0.1:7777',
      token: 'bench',
      data_dir: '/d',
      token_path: '/d/t',
      config_path: '/c/config.toml',
      config_exists: true,
    }),
  },
  fetch: async (input) => {
    const body = daemon[new URL(String(input)).pathname];
    if (body === undefined) throw new TypeError('connection refused');
    return new Response(JSON.stringify(body), { status: 200 });
  },
});

const screen = new URLSearchParams(location.search).get('screen');
if (screen === 'decide') {
  const questions = Array.from({ length: maxQuestions }, (_, qi) => {
    const q = newQuestion('choice', `q${qi}`, `Question ${qi}: which option fits best?`) as ChoiceQuestion;
    q.options = Array.from({ length: maxOptions }, (_, oi) => newOption(`k${oi}`, `option ${oi} of question ${qi}`));
    return q;
  });
  saveDecideState({ stateText: 'A piece of state to judge.', questions, target: 'local', model: 'vane/judge', run: null });
}

const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false } } });
createRoot(document.getElementById('root')!).render(
  <QueryClientProvider client={queryClient}>
    <ConnectionProvider>
      <main style={{ height: '100%', overflow: 'auto' }} data-ready>
        {screen === 'decide' ? <DecidePage onNavigate={() => {}} /> : <ModelsPage />}
      </main>
    </ConnectionProvider>
  </QueryClientProvider>,
);
