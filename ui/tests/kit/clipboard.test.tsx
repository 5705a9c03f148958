import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { copyText } from '../../src/kit/clipboard';
import { CopyButton } from '../../src/kit/CopyButton';

// What the document's copy command found selected, and whether the text area was in the page then.
let copied: { text: string; attached: boolean }[];
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  copied = [];
  writeText = vi.fn(async () => {
    throw new DOMException('Write permission denied.', 'NotAllowedError');
  });
  Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
  Object.defineProperty(document, 'execCommand', {
    configurable: true,
    value: vi.fn((command: string) => {
      const area = document.activeElement as HTMLTextAreaElement;
      if (command === 'copy') copied.push({ text: area.value.slice(area.selectionStart, area.selectionEnd), attached: area.isConnected });
      return true;
    }),
  });
});
afterEach(() => {
  Reflect.deleteProperty(navigator, 'clipboard');
  Reflect.deleteProperty(document, 'execCommand');
});

describe('copyText', () => {
  it('uses the clipboard interface when it accepts', async () => {
    writeText.mockResolvedValue(undefined);
    await copyText('node-1');
    expect(writeText).toHaveBeenCalledWith('node-1');
    expect(copied).toEqual([]);
  });

  it('copies through a hidden text area when the clipboard refuses, and removes it', async () => {
    const input = document.createElement('input');
    document.body.appendChild(input);
    input.focus();
    await copyText('line 1\nline 2');
    expect(copied).toEqual([{ text: 'line 1\nline 2', attached: true }]);
    expect(document.querySelector('textarea')).toBeNull();
    expect(document.activeElement).toBe(input);
    input.remove();
  });

  it('falls back without a clipboard interface and reports nothing when the copy command throws', async () => {
    Reflect.deleteProperty(navigator, 'clipboard');
    Object.defineProperty(document, 'execCommand', {
      configurable: true,
      value: () => {
        throw new Error('not allowed');
      },
    });
    await expect(copyText('x')).resolves.toBeUndefined();
    expect(document.querySelector('textarea')).toBeNull();
  });
});

describe('CopyButton', () => {
  it('is labelled "copy" and copies through the fallback too', async () => {
    render(<CopyButton text="0.9.10" />);
    const button = screen.getByRole('button', { name: 'copy' });
    expect(button.getAttribute('title')).toBe('Copy to clipboard');
    fireEvent.click(button);
    await vi.waitFor(() => expect(copied).toEqual([{ text: '0.9.10', attached: true }]));
  });
});
