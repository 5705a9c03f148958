import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AttachButton } from '../../src/chat/AttachButton';
import { AttachmentStrip } from '../../src/chat/AttachmentStrip';
import type { AttachedImage } from '../../src/chat/attachments';
import { CodeBlock } from '../../src/chat/CodeBlock';
import { InferencePanel } from '../../src/chat/InferencePanel';
import { logoMarkUrl } from '../../src/kit/logoMark';
import { MarkdownAnswer } from '../../src/chat/MarkdownAnswer';
import { MessageView } from '../../src/chat/MessageView';
import type { Message } from '../../src/chat/store';
import { formatThinkTime, ThinkingBlock } from '../../src/chat/ThinkingBlock';
import { ConnectionProvider } from '../../src/data/connection';
import { defaultPrefs, type Prefs } from '../../src/data/prefs';
import { installBrowserShim, type BrowserShim } from '../../src/host/shim';
import { controlSight } from '../kit/sight';

let shim: BrowserShim;
beforeEach(() => {
  shim = installBrowserShim();
});
afterEach(() => {
  shim.uninstall();
  vi.useRealTimers();
});

describe('answers as Markdown', () => {
  it('shows raw HTML as text and links only http and https addresses', () => {
    const { container } = render(
      <MarkdownAnswer
        text={[
          'Hello <b onclick="x()">bold</b> <script>alert(1)</script>',
          '',
          '[web](https://example.org/a) [LOUD](HTTPS://EXAMPLE.ORG) bare https://auto.example/x',
          '[rel](/etc/passwd) [js](javascript:alert(1)) [data](data:text/html,hi) [mail](mailto:a@b.c)',
        ].join('\n')}
      />,
    );
    expect(container.querySelector('.chat-md.selectable')).toBeTruthy();
    expect(container.querySelector('b, script')).toBeNull();
    expect(container.textContent).toContain('<b onclick="x()">bold</b>');
    expect(Array.from(container.querySelectorAll('a'), (a) => [a.textContent, a.getAttribute('href'), a.target, a.rel])).toEqual([
      ['web', 'https://example.org/a', '_blank', 'noopener noreferrer'],
      ['LOUD', 'HTTPS://EXAMPLE.ORG', '_blank', 'noopener noreferrer'],
      ['https://auto.example/x', 'https://auto.example/x', '_blank', 'noopener noreferrer'],
    ]);
    for (const plain of ['rel', 'js', 'data', 'mail']) expect(screen.getByText(plain, { exact: false })).toBeTruthy();
  });

  it('opens links in the browser through the host and never navigates', async () => {
    render(<MarkdownAnswer text="[site](https://example.org/x)" />);
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    await act(async () => screen.getByText('site').dispatchEvent(click));
    expect(click.defaultPrevented).toBe(true);
    expect(shim.calls.filter((c) => c.name === 'opener|open_url').map((c) => c.args.url)).toEqual(['https://example.org/x']);
  });

  it('names pictures instead of fetching them', () => {
    const { container } = render(<MarkdownAnswer text={'![diagram](https://img.example/d.png) and ![](http://x/y.png)'} />);
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toBe('[image: diagram] and [image]');
  });
});

describe('code blocks', () => {
  it.each([
    ['one trailing line feed is dropped', 'a\nb\n', 'a\nb'],
    ['of two, one stays', 'a\n\n', 'a\n'],
  ])('copy: %s', async (_name, code, copied) => {
    vi.useFakeTimers();
    const writes: string[] = [];
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (t: string) => void writes.push(t) } });
    render(
      <CodeBlock>
        <code>
          <span>{code.slice(0, 1)}</span>
          {code.slice(1)}
        </code>
      </CodeBlock>,
    );
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'copy' })));
    expect(writes).toEqual([copied]);
    expect(screen.getByRole('button', { name: 'copied' })).toBeTruthy();
    act(() => vi.advanceTimersByTime(1500));
    expect(screen.getByRole('button', { name: 'copy' })).toBeTruthy();
  });
});

describe('reasoning', () => {
  it.each([
    [400, '0s'],
    [59_600, '1m 0s'],
    [61_000, '1m 1s'],
    [95_000, '1m 35s'],
    [-5, '0s'],
  ])('%i ms reads %s', (ms, text) => {
    expect(formatThinkTime(ms)).toBe(text);
  });

  it('opens while the model reasons, counts the seconds, and folds itself once the answer comes', () => {
    vi.useFakeTimers();
    const start = Date.now();
    const { rerender } = render(<ThinkingBlock text="step" streaming hasAnswer={false} startedAt={start} />);
    const header = () => screen.getByRole('button');
    expect(header().textContent).toBe('Thinking · 0s');
    expect(header().getAttribute('aria-expanded')).toBe('true');
    act(() => vi.advanceTimersByTime(1000));
    expect(header().textContent).toBe('Thinking · 1s');
    rerender(<ThinkingBlock text="step" streaming hasAnswer startedAt={start} durationMs={2300} />);
    expect(header().textContent).toBe('Thought for 2s');
    expect(header().getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(header());
    expect(screen.getByText('step')).toBeTruthy();
    rerender(<ThinkingBlock text="step" streaming={false} hasAnswer startedAt={start} durationMs={2300} />);
    expect(header().getAttribute('aria-expanded')).toBe('true');
  });

  it('stops its clock and its pulse while the header is out of view', () => {
    vi.useFakeTimers();
    const sight = controlSight();
    try {
      const start = Date.now();
      render(<ThinkingBlock text="step" streaming hasAnswer={false} startedAt={start} />);
      const header = screen.getByRole('button');
      sight.inView(header, false);
      act(() => vi.advanceTimersByTime(3000));
      expect(header.textContent).toBe('Thinking · 0s');
      expect(header.style.opacity).toBe('');
      sight.inView(header, true);
      expect(header.textContent).toBe('Thinking · 3s');
      act(() => vi.advanceTimersByTime(1000));
      expect(header.textContent).toBe('Thinking · 4s');
      expect(header.style.opacity).not.toBe('');
    } finally {
      sight.restore();
    }
  });

  it('starts folded for a stored answer', () => {
    render(<ThinkingBlock text="old" streaming={false} hasAnswer />);
    expect(screen.getByRole('button').textContent).toBe('Thinking');
    expect(screen.queryByText('old')).toBeNull();
  });
});

const row = (over: Partial<Message>): Message => ({
  id: 1,
  conversation_id: 1,
  role: 'assistant',
  content: '',
  model: 'm',
  prompt_tokens: null,
  completion_tokens: null,
  tok_per_sec: null,
  finish_reason: null,
  created_at: '',
  ...over,
});

describe('messages', () => {
  it('shows a stored answer cut off while reasoning with its notice', () => {
    const stored = row({ content: '<think>\nhmm\n</think>\n\n', finish_reason: 'length', completion_tokens: 512 });
    render(<MessageView role="assistant" content={stored.content} meta={stored} />);
    expect(screen.getByRole('button').textContent).toBe('Thinking');
    expect(screen.getByText(/^Cut off after 512 tokens while still thinking, so there is no answer\. It reached Max tokens/)).toBeTruthy();
    expect(screen.getByText('512 tok')).toBeTruthy();
  });

  it.each([
    ['no counts', { completion_tokens: 0, tok_per_sec: 0 }, null],
    ['a count without a rate', { completion_tokens: 12 }, '12 tok'],
    ['both', { completion_tokens: 12, tok_per_sec: 31.25 }, '12 tok · 31.3 tok/s'],
  ])('counts line: %s', (_name, over, want) => {
    const { container } = render(<MessageView role="assistant" content="hi" meta={row({ content: 'hi', ...over })} />);
    expect(container.querySelector('.mono')?.textContent ?? null).toBe(want);
  });

  it('shows a waiting answer with the pulsing avatar, and a picture-only message of an earlier run', () => {
    vi.useFakeTimers();
    const { container } = render(<MessageView role="assistant" content="" segments={[]} streaming />);
    expect(container.textContent).toBe('…');
    act(() => vi.advanceTimersByTime(1000));
    expect(container.querySelector<HTMLElement>(`img[src="${logoMarkUrl}"]`)?.style.opacity).toBe('0.35');
    render(<MessageView role="user" content="" />);
    expect(screen.getByText('Image not kept: attached images last until the app is closed.')).toBeTruthy();
  });
});

const pic: AttachedImage = { id: 'img1', url: 'data:image/png;base64,AA', mime: 'image/png', bytes: 2048, width: 10, height: 20, name: 'a.png' };

describe('attaching', () => {
  it('explains a refusal instead of opening the chooser', () => {
    const onBlocked = vi.fn();
    const onFiles = vi.fn();
    render(<AttachButton support={{ ok: false, reason: 'Pick a model before attaching images.' }} onFiles={onFiles} onBlocked={onBlocked} />);
    const button = screen.getByRole('button', { name: 'Attach images' });
    const chooser = document.querySelector('input[type=file]') as HTMLInputElement;
    const opened = vi.spyOn(chooser, 'click');
    fireEvent.pointerEnter(button);
    expect(screen.getByRole('tooltip').textContent).toBe('Pick a model before attaching images.');
    expect(button.getAttribute('aria-describedby')).toBe(screen.getByRole('tooltip').id);
    fireEvent.click(button);
    expect(onBlocked).toHaveBeenCalledWith('Pick a model before attaching images.');
    expect(opened).not.toHaveBeenCalled();
  });

  it('hands over chosen files and lets the same file be chosen again', () => {
    const onFiles = vi.fn();
    render(<AttachButton support={{ ok: true, reason: '' }} onFiles={onFiles} onBlocked={vi.fn()} />);
    expect(screen.getByRole('button', { name: 'Attach images' }).title).toBe('Attach images');
    const chooser = document.querySelector('input[type=file]') as HTMLInputElement;
    expect(chooser.accept).toBe('image/*');
    expect(chooser.multiple).toBe(true);
    const file = new File(['x'], 'a.png', { type: 'image/png' });
    for (let i = 0; i < 2; i++) {
      Object.defineProperty(chooser, 'files', { configurable: true, value: [file] });
      fireEvent.change(chooser);
    }
    expect(onFiles).toHaveBeenCalledTimes(2);
    expect(onFiles).toHaveBeenLastCalledWith([file]);
  });

  it('shows thumbnails with their description and placeholders while reading', () => {
    const onRemove = vi.fn();
    const { container, rerender } = render(<AttachmentStrip images={[]} pending={0} onRemove={onRemove} />);
    expect(container.innerHTML).toBe('');
    rerender(<AttachmentStrip images={[pic]} pending={2} onRemove={onRemove} />);
    expect(screen.getByRole('img', { name: 'a.png' }).title).toBe('a.png · 10 × 20 · 2 KB');
    expect(screen.getAllByLabelText('Reading image')).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'Remove a.png' }));
    expect(onRemove).toHaveBeenCalledWith('img1');
  });
});

describe('inference settings', () => {
  function panel(prefs: Prefs = { ...defaultPrefs, chatParams: { ...defaultPrefs.chatParams, seed: 7, max_tokens: 64 } }) {
    const setPrefs = vi.fn();
    const onSystemPrompt = vi.fn();
    const view = render(
      <QueryClientProvider client={new QueryClient()}>
        <ConnectionProvider>
          <InferencePanel prefs={prefs} setPrefs={setPrefs} conv={null} onSystemPrompt={onSystemPrompt} />
        </ConnectionProvider>
      </QueryClientProvider>,
    );
    return { setPrefs, onSystemPrompt, view };
  }

  it('stores an emptied seed as none and an emptied max tokens as no limit', () => {
    const { setPrefs } = panel();
    fireEvent.change(screen.getByPlaceholderText('random'), { target: { value: '' } });
    expect(setPrefs.mock.calls[0][0].chatParams.seed).toBeNull();
    fireEvent.change(screen.getByRole('spinbutton', { name: /Max tokens/ }), { target: { value: '' } });
    expect(setPrefs.mock.calls[1][0].chatParams.max_tokens).toBe(0);
    expect(setPrefs.mock.calls[1][0].chatParams.seed).toBe(7);
  });

  it.each([
    ['-5', 0],
    ['12.7', 12],
    ['0.5', 0],
    ['300', 300],
  ])('stores max tokens typed as %s as the whole count %i', (typed, stored) => {
    const { setPrefs } = panel();
    fireEvent.change(screen.getByRole('spinbutton', { name: /Max tokens/ }), { target: { value: typed } });
    expect(setPrefs.mock.calls[0][0].chatParams.max_tokens).toBe(stored);
  });

  it.each([
    [-3, '0'],
    [2.5, '2'],
  ])('shows a stored max tokens of %s as the %s that is sent', (stored, shown) => {
    panel({ ...defaultPrefs, chatParams: { ...defaultPrefs.chatParams, max_tokens: stored } });
    expect((screen.getByRole('spinbutton', { name: /Max tokens/ }) as HTMLInputElement).value).toBe(shown);
  });

  it('keeps the system prompt closed until a conversation is open', () => {
    panel();
    const area = screen.getByPlaceholderText('You are…') as HTMLTextAreaElement;
    expect(area.disabled).toBe(true);
    expect(screen.getByText('Start a conversation first, then set its system prompt.')).toBeTruthy();
  });
});
