import { fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installBrowserShim, type BrowserShim } from '../../src/host/shim';
import {
  contextMenuHandler,
  installContextMenuFilter,
  popupMenu,
  tidySeparators,
  wantsNativeMenu,
  type ContextMenuItem,
} from '../../src/kit/contextMenu';

const item = (text: string, over: Partial<Exclude<ContextMenuItem, 'separator'>> = {}): ContextMenuItem => ({
  text,
  action: () => {},
  ...over,
});
const names = (items: ContextMenuItem[]) => items.map((i) => (i === 'separator' ? '-' : i.text));

describe('tidySeparators', () => {
  it.each([
    [[], []],
    [['-', '-', 'a', '-'], ['a']],
    [['a', '-', '-', 'b'], ['a', '-', 'b']],
    [['-', 'a', '-', 'b', '-', '-'], ['a', '-', 'b']],
    [['-', '-'], []],
    [['a', 'b'], ['a', 'b']],
  ])('%j → %j', (input, want) => {
    const items = input.map((t) => (t === '-' ? ('separator' as const) : item(t)));
    expect(names(tidySeparators(items))).toEqual(want);
  });
});

describe('wantsNativeMenu', () => {
  const dom = (html: string) => {
    document.body.innerHTML = html;
    return (sel: string) => document.querySelector(sel)!;
  };
  afterEach(() => (document.body.innerHTML = ''));

  it.each([
    ['plain text, nothing selected', '<p id="t">x</p>', '#t', '', false],
    ['plain text with a selection', '<p id="t">x</p>', '#t', 'word', true],
    ['a selection of blanks only', '<p id="t">x</p>', '#t', ' \n\t ', false],
    ['a text input', '<input id="t">', '#t', '', true],
    ['a search input', '<input id="t" type="search">', '#t', '', true],
    ['a checkbox', '<input id="t" type="checkbox">', '#t', '', false],
    ['a text area', '<textarea id="t"></textarea>', '#t', '', true],
    ['inside contenteditable=""', '<div contenteditable=""><b id="t">x</b></div>', '#t', '', true],
    ['inside contenteditable="true"', '<div contenteditable="true"><b id="t">x</b></div>', '#t', '', true],
    ['inside contenteditable="false"', '<div contenteditable="false"><b id="t">x</b></div>', '#t', '', false],
    ['a button', '<button id="t">x</button>', '#t', '', false],
  ])('%s: %s', (_name, html, sel, selection, want) => {
    const find = dom(html);
    expect(wantsNativeMenu(find(sel), selection)).toBe(want);
  });

  it('treats a text node inside an editable field as editable', () => {
    const find = dom('<div contenteditable="true" id="t">text</div>');
    expect(wantsNativeMenu(find('#t').firstChild, '')).toBe(true);
  });
});

describe('popupMenu', () => {
  let shim: BrowserShim;
  afterEach(() => shim.uninstall());

  const pickText = (text: string | null) =>
    installBrowserShim({
      popup: (items) => (items as { id?: string; text?: string }[]).find((i) => i.text === text)?.id ?? null,
    });
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('hands the tidied items with ids, enabled flags and accelerators to the menu service, and runs the chosen one', async () => {
    shim = pickText('Open Settings');
    const ran: string[] = [];
    await popupMenu([
      'separator',
      item('Pause Serving', { enabled: false, action: () => ran.push('pause') }),
      'separator',
      'separator',
      item('Open Settings', { accelerator: 'CmdOrCtrl+,', action: () => ran.push('settings') }),
      'separator',
    ]);
    await settle();
    const [call] = shim.calls.filter((c) => c.name === 'menu|new');
    const items = call.args.items as Record<string, unknown>[];
    expect(items.map(({ id: _id, ...rest }) => rest)).toEqual([
      { kind: 'item', text: 'Pause Serving', enabled: false },
      { kind: 'separator' },
      { kind: 'item', text: 'Open Settings', enabled: true, accelerator: 'CmdOrCtrl+,' },
    ]);
    expect(items[0].id).toMatch(/^ctx:\d+-0$/);
    expect(items[2].id).toMatch(/^ctx:\d+-2$/);
    expect(ran).toEqual(['settings']);
  });

  it('shows nothing for separators alone', async () => {
    shim = pickText(null);
    await popupMenu(['separator', 'separator']);
    expect(shim.calls).toEqual([]);
  });

  it('ignores an action that fails, at once or later', async () => {
    shim = pickText('Copy');
    const failing = vi.fn(async () => {
      throw new Error('clipboard refused');
    });
    await expect(popupMenu([item('Copy', { action: failing })])).resolves.toBeUndefined();
    await settle();
    expect(failing).toHaveBeenCalledOnce();
    await expect(
      popupMenu([
        item('Copy', {
          action: () => {
            throw new Error('at once');
          },
        }),
      ]),
    ).resolves.toBeUndefined();
    await settle();
  });
});

describe('right clicks', () => {
  let shim: BrowserShim;
  let uninstall: () => void;
  afterEach(() => {
    uninstall();
    shim.uninstall();
    window.getSelection()?.removeAllRanges();
  });

  function setUp(items: () => ContextMenuItem[]) {
    shim = installBrowserShim();
    uninstall = installContextMenuFilter();
    const view = render(
      <div>
        <p data-testid="plain">no menu here</p>
        <p data-testid="other">selected words</p>
        <div contentEditable="false" suppressContentEditableWarning data-testid="locked">
          locked
        </div>
        <section data-testid="owner" onContextMenu={contextMenuHandler(items)}>
          <span data-testid="inner">a row</span>
        </section>
      </div>,
    );
    return view;
  }
  const rightClick = (el: Element) => !fireEvent.contextMenu(el);
  const menusShown = () => shim.calls.filter((c) => c.name === 'menu|new').length;

  it('an element with a handler shows its menu and cancels the built-in one', async () => {
    const view = setUp(() => [item('Open Home')]);
    expect(rightClick(view.getByTestId('inner'))).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(menusShown()).toBe(1);
  });

  it('the filter cancels the built-in menu where nothing offers one, contenteditable="false" included', () => {
    const view = setUp(() => []);
    expect(rightClick(view.getByTestId('plain'))).toBe(true);
    expect(rightClick(view.getByTestId('locked'))).toBe(true);
  });

  it('a handler with only separators shows nothing and keeps the built-in menu suppressed', async () => {
    const view = setUp(() => ['separator']);
    expect(rightClick(view.getByTestId('inner'))).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(menusShown()).toBe(0);
  });

  it('text selected elsewhere on the page keeps the built-in menu, also on an element with a handler', async () => {
    const view = setUp(() => [item('Open Home')]);
    const range = document.createRange();
    range.selectNodeContents(view.getByTestId('other'));
    window.getSelection()!.addRange(range);
    expect(rightClick(view.getByTestId('inner'))).toBe(false);
    expect(rightClick(view.getByTestId('plain'))).toBe(false);
    await new Promise((r) => setTimeout(r, 0));
    expect(menusShown()).toBe(0);
  });

  it('the nearest handler wins over one further out', async () => {
    shim = installBrowserShim();
    uninstall = installContextMenuFilter();
    const outer = vi.fn(() => [item('outer')]);
    const view = render(
      <div onContextMenu={contextMenuHandler(outer)}>
        <span data-testid="inner" onContextMenu={contextMenuHandler(() => [item('inner')])}>
          x
        </span>
      </div>,
    );
    rightClick(view.getByTestId('inner'));
    await new Promise((r) => setTimeout(r, 0));
    expect(outer).not.toHaveBeenCalled();
    expect(shim.calls.filter((c) => c.name === 'menu|new').map((c) => (c.args.items as { text: string }[])[0].text)).toEqual(['inner']);
  });
});
