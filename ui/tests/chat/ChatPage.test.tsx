import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { ChatPage } from '../../src/chat/ChatPage';
import { addMessage, createConversation, listConversations, listMessages } from '../../src/chat/store';
import { msgsKey } from '../../src/data/keys';
import { defaultPrefs, loadPrefs, prefsKey, savePrefs } from '../../src/data/prefs';
import { chatHost, delta, model, type ChatHost } from './chatHost';

let host: ChatHost | null = null;
afterEach(() => {
  host?.shim.uninstall();
  host = null;
  localStorage.clear();
});

async function open(answers = {}, before?: () => Promise<unknown>) {
  host = await chatHost(answers);
  await before?.();
  const view = host.render(<ChatPage />);
  const box = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
  // Send is allowed once a model is chosen.
  type(box, 'x');
  await waitFor(() => expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(false));
  type(box, '');
  return { view, box, host };
}

const type = (box: HTMLTextAreaElement, text: string) => fireEvent.change(box, { target: { value: text } });
const enter = (box: HTMLTextAreaElement, init: Partial<KeyboardEventInit> & { isComposing?: boolean; keyCode?: number } = {}) =>
  fireEvent.keyDown(box, { key: 'Enter', ...init });

describe('the Chat screen', () => {
  it('sends a new chat, streams the answer with its reasoning, and stores and names it', async () => {
    const { box, host } = await open();
    type(box, 'What is 2+2?');
    enter(box);
    const c = await host.completion(0);
    expect(c.body).toMatchObject({ model: 'm1', stream: true, messages: [{ role: 'user', content: 'What is 2+2?' }] });
    expect(c.headers.authorization).toBe('Bearer tok');
    await waitFor(() => expect(box.value).toBe(''));
    expect(screen.getByRole('button', { name: '■ Stop' })).toBeTruthy();

    c.write(delta({ reasoning_content: 'adding' }));
    await screen.findByText('adding');
    expect(screen.getByRole('button', { name: /Thinking/ }).getAttribute('aria-expanded')).toBe('true');
    c.write(delta({ content: 'It is **4**.' }));
    c.write(`data: ${JSON.stringify({ choices: [{ delta: {}, finish_reason: 'stop' }], usage: { prompt_tokens: 9, completion_tokens: 5 } })}\ndata: [DONE]\n`);
    c.end();
    await waitFor(() => expect(screen.getByRole('button', { name: 'Send' })).toBeTruthy());
    expect(screen.getByText('4').tagName).toBe('STRONG');
    // Folded once the answer came.
    expect(screen.getByRole('button', { name: /Thinking|Thought for/ }).getAttribute('aria-expanded')).toBe('false');
    await screen.findByText(/^5 tok · [\d.]+ tok\/s$/);

    const [conv] = await listConversations();
    expect(conv).toMatchObject({ title: 'What is 2+2?', model: 'm1', target: 'local' });
    expect((await listMessages(conv.id)).map((m) => m.role)).toEqual(['user', 'assistant']);
    expect(screen.getByRole('button', { name: /^What is 2\+2\?/ }).getAttribute('aria-current')).toBe('true');
  });

  it('hides the live user message once the stored list holds its row', async () => {
    const { box, host } = await open();
    // Longer than a title, so that only message bubbles show the whole text.
    const question = 'Tell me everything about the weather on the coast';
    type(box, question);
    enter(box);
    const c = await host.completion(0);
    c.write(delta({ content: 'Partly cloudy' }));
    await screen.findByText('Partly cloudy');
    // The stored list is read again while the answer still streams.
    const [conv] = await listConversations();
    await act(() => host.qc.invalidateQueries({ queryKey: msgsKey(conv.id) }));
    await waitFor(() => expect(host.qc.getQueryData(msgsKey(conv.id))).toHaveLength(1));
    expect(screen.getAllByText(question)).toHaveLength(1);
    expect(screen.getAllByText('Partly cloudy')).toHaveLength(1);
    c.end();
    await waitFor(() => expect(screen.getByRole('button', { name: 'Send' })).toBeTruthy());
    expect(screen.getAllByText(question)).toHaveLength(1);
    expect(screen.getAllByText('Partly cloudy')).toHaveLength(1);
  });

  it('shows the user message once when the stored list is read while the message is being stored', async () => {
    const { box, host } = await open();
    const question = 'What makes the sea look blue from the cliffs?';
    const shim = host.shim.transport;
    const call = shim.call.bind(shim);
    let readBetween = false;
    const { setTransport } = await import('../../src/host/transport');
    // Between the message's insert and the conversation's touch, the screen reads the list and draws it.
    setTransport({
      subscribe: shim.subscribe.bind(shim),
      call: async (name, args) => {
        if (!readBetween && name === 'sql|execute' && args.includes('UPDATE conversations SET updated_at')) {
          readBetween = true;
          const [conv] = await listConversations();
          await act(() => host.qc.fetchQuery({ queryKey: msgsKey(conv.id), queryFn: () => listMessages(conv.id), staleTime: 0 }));
          await waitFor(() => expect(screen.getAllByText(question, { selector: 'div' })).toHaveLength(1));
        }
        return call(name, args);
      },
    });
    type(box, question);
    enter(box);
    const c = await host.completion(0);
    expect(readBetween).toBe(true);
    c.write(delta({ content: 'Scattered light' }));
    await screen.findByText('Scattered light');
    expect(screen.getAllByText(question, { selector: 'div' })).toHaveLength(1);
    c.end();
    await waitFor(() => expect(screen.getByRole('button', { name: 'Send' })).toBeTruthy());
    expect(screen.getAllByText(question, { selector: 'div' })).toHaveLength(1);
  });

  it('does not send while composing, on Shift+Enter, or with blank text', async () => {
    const { box, host } = await open();
    type(box, '  ');
    enter(box);
    type(box, 'にほん');
    enter(box, { isComposing: true });
    enter(box, { keyCode: 229 });
    enter(box, { shiftKey: true });
    await new Promise((r) => setTimeout(r, 50));
    expect(host.completions).toHaveLength(0);
    expect(await listConversations()).toEqual([]);
    enter(box);
    (await host.completion(0)).end();
    await waitFor(() => expect(screen.getByRole('button', { name: 'Send' })).toBeTruthy());
  });

  it('sends the system prompt as it stands, before its edit is saved', async () => {
    const { box, host } = await open({}, async () => {
      const conv = await createConversation('m1', 'local');
      await addMessage(conv.id, 'user', 'first');
    });
    fireEvent.click(await screen.findByRole('button', { name: /^New chat/ }));
    const prompt = screen.getByPlaceholderText('You are…') as HTMLTextAreaElement;
    await waitFor(() => expect(prompt.disabled).toBe(false));
    fireEvent.change(prompt, { target: { value: 'Answer in French.' } });
    type(box, 'hello');
    enter(box);
    const c = await host.completion(0);
    expect((c.body.messages as unknown[])[0]).toEqual({ role: 'system', content: 'Answer in French.' });
    expect((c.body.messages as unknown[])[1]).toEqual({ role: 'user', content: 'first' });
    c.end();
    await waitFor(() => expect(screen.getByRole('button', { name: 'Send' })).toBeTruthy());
  });

  it('keeps the text and shows a database failure that comes before the stream', async () => {
    const { box, host } = await open();
    const inner = host.shim.transport;
    const call = inner.call.bind(inner);
    const { setTransport } = await import('../../src/host/transport');
    setTransport({
      subscribe: inner.subscribe.bind(inner),
      call: async (name, args) =>
        name === 'sql|execute' && args.includes('INSERT INTO conversations') ? { ok: false, payload: 'database is locked' } : call(name, args),
    });
    type(box, 'keep me');
    enter(box);
    expect((await screen.findByRole('alert')).textContent).toBe('database is locked');
    expect(box.value).toBe('keep me');
    expect(host.completions).toHaveLength(0);
  });

  it('offers to serve when the node declines, and "Serve now" sends only the limits payload', async () => {
    const { box, host } = await open({ 'PUT /api/v1/limits': (b: unknown) => b });
    host.failNext(503, JSON.stringify({ error: { message: 'not serving right now (paused-battery)' } }));
    type(box, 'hi');
    enter(box);
    await screen.findByText(/your node declined the request/);
    fireEvent.click(screen.getByRole('button', { name: 'Serve now' }));
    await waitFor(() => expect(screen.queryByText(/your node declined the request/)).toBeNull());
    const [put] = host.requests('PUT', '/api/v1/limits') as Record<string, unknown>[];
    expect(put).toEqual({
      serve_policy: 'always',
      idle_after_seconds: 300,
      yield_grace_seconds: 2,
      serve_on_battery: false,
      max_temp_celsius: 90,
      schedule: [],
    });
  });

  it('replaces only the chat parameters in the stored preferences', async () => {
    await open();
    // The tray pauses meanwhile and keeps the policy to resume with.
    savePrefs({ ...loadPrefs(), trayPausedFrom: { serve_policy: 'idle-only', schedule: ['09:00-17:00'] } });
    fireEvent.click(screen.getByRole('switch', { name: 'Thinking' }));
    const stored = JSON.parse(localStorage.getItem(prefsKey)!);
    expect(stored.trayPausedFrom).toEqual({ serve_policy: 'idle-only', schedule: ['09:00-17:00'] });
    expect(stored.chatParams).toEqual({ ...defaultPrefs.chatParams, thinking: false });
    expect(screen.getByText('Temperature · 0.70')).toBeTruthy();
    expect(screen.getByText('Top-p · 0.95')).toBeTruthy();
  });

  it('chooses the daemon default model, and a mesh model whose id holds colons whole', async () => {
    localStorage.setItem(prefsKey, JSON.stringify({ meshApiKey: 'key' }));
    const { host } = await open({
      '/api/v1/models': { models: [model('a'), model('m1')] },
      '/v1/models': { data: [{ id: 'vane/llama:8b:q4', display_name: 'Llama 8B', input_modalities: ['text', 'image'] }] },
    });
    const picker = screen.getByRole('combobox', { name: 'Model' }) as HTMLSelectElement;
    expect(picker.value).toBe('local:m1');
    await screen.findByRole('option', { name: 'Llama 8B' });
    fireEvent.change(picker, { target: { value: 'mesh:vane/llama:8b:q4' } });
    expect(screen.getByText('mesh')).toBeTruthy();
    const box = screen.getByPlaceholderText('Message a mesh model…') as HTMLTextAreaElement;
    type(box, 'hi');
    enter(box);
    const c = await host.completion(0);
    expect(c.body.model).toBe('vane/llama:8b:q4');
    expect(c.headers.authorization).toBe('Bearer key');
    c.end();
    await waitFor(() => expect(screen.getByRole('button', { name: 'Send' })).toBeTruthy());
    expect((await listConversations())[0]).toMatchObject({ target: 'mesh', model: 'vane/llama:8b:q4' });
  });

  it.each<[string, string, string, Record<string, unknown>, unknown]>([
    ['a local model gone from the daemon', 'local:m1', 'models', { '/api/v1/models': { models: [model('a')] } }, 'Bearer tok'],
    ['a mesh model gone from the mesh list', 'mesh:vane/x', 'mesh-models', { '/v1/models': { data: [] } }, 'Bearer key'],
  ])('shows %s as the entry a message goes to', async (_name, choice, list, after, credential) => {
    localStorage.setItem(prefsKey, JSON.stringify({ meshApiKey: 'key' }));
    const { box, host } = await open({
      '/api/v1/models': { models: [model('a'), model('m1')] },
      '/v1/models': { data: [{ id: 'vane/x', display_name: 'X' }] },
    });
    const picker = screen.getByRole('combobox', { name: 'Model' }) as HTMLSelectElement;
    await screen.findByRole('option', { name: 'X' });
    fireEvent.change(picker, { target: { value: choice } });
    Object.assign(host.daemon, after);
    await act(() => host.qc.invalidateQueries({ queryKey: [list] }));
    const id = choice.slice(choice.indexOf(':') + 1);
    await waitFor(() => expect(picker.options[picker.selectedIndex].textContent).toBe(`${id} · not listed`));
    expect(picker.value).toBe(choice);
    type(box, 'hi');
    enter(box);
    const c = await host.completion(0);
    expect(c.body.model).toBe(id);
    expect(c.headers.authorization).toBe(credential);
    c.end();
    await waitFor(() => expect(screen.getByRole('button', { name: 'Send' })).toBeTruthy());
  });

  it('names the model the running send loads, whatever the picker shows meanwhile', async () => {
    const { box, host } = await open({ '/api/v1/models': { models: [model('m1', { loaded: false }), model('a')] } });
    type(box, 'hi');
    enter(box);
    const c = await host.completion(0);
    await screen.findByText('Loading m1 into memory…');
    fireEvent.change(screen.getByRole('combobox', { name: 'Model' }), { target: { value: 'local:a' } });
    expect(screen.getByText('Loading m1 into memory…')).toBeTruthy();
    c.write(delta({ content: 'ok' }));
    await screen.findByText('Runs on your hardware — nothing leaves this machine.');
    c.end();
    await waitFor(() => expect(screen.getByRole('button', { name: 'Send' })).toBeTruthy());
  });

  it('stops an answer and keeps the text so far; deleting the open conversation empties the view', async () => {
    const { box, host } = await open();
    type(box, 'long story');
    enter(box);
    const c = await host.completion(0);
    c.write(delta({ content: 'Once upon' }));
    await screen.findByText('Once upon');
    fireEvent.click(screen.getByRole('button', { name: '■ Stop' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Send' })).toBeTruthy());
    expect(c.aborted).toBe(true);
    const [conv] = await listConversations();
    expect((await listMessages(conv.id)).map((m) => [m.content, m.finish_reason])).toEqual([
      ['long story', null],
      ['Once upon', null],
    ]);

    fireEvent.click(screen.getByRole('button', { name: 'delete long story' }));
    const dialog = screen.getByRole('alertdialog');
    expect(within(dialog).getByText('Delete "long story"?')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await screen.findByText('Chat with your own hardware');
    await screen.findByText('No conversations yet.');
  });

  it('refuses pictures for a model that does not take them and says why', async () => {
    await open();
    const attach = screen.getByRole('button', { name: 'Attach images' });
    expect(attach.getAttribute('aria-disabled')).toBe('true');
    await act(async () => fireEvent.click(attach));
    expect(screen.getByText('This model does not take images.')).toBeTruthy();
  });
});
