// Native right-click menus. The web view's own menu shows only on selected
// text and in editable fields; elsewhere a screen's menu or none.
import { popupMenu as showNativeMenu, type MenuItem } from '../host/menu';

export type ContextMenuItem =
  | 'separator'
  | {
      text: string;
      enabled?: boolean;
      /** A shortcut in the shell's accelerator syntax ("CmdOrCtrl+,"), shown beside the text. */
      accelerator?: string;
      action: () => unknown;
    };

/** Drops separators at the start, after another separator and at the end. */
export function tidySeparators(items: readonly ContextMenuItem[]): ContextMenuItem[] {
  const out: ContextMenuItem[] = [];
  for (const item of items) {
    if (item === 'separator' && (out.length === 0 || out[out.length - 1] === 'separator')) continue;
    out.push(item);
  }
  while (out[out.length - 1] === 'separator') out.pop();
  return out;
}

/**
 * Pops a native menu of the items at the pointer; a chosen item's action runs
 * and its result (or failure) is ignored. Nothing shows when no item is left.
 */
export async function popupMenu(items: readonly ContextMenuItem[]): Promise<void> {
  const tidy = tidySeparators(items);
  if (tidy.length === 0) return;
  const stamp = Date.now();
  const actions = new Map<string, () => unknown>();
  const native: MenuItem[] = tidy.map((item, i) => {
    if (item === 'separator') return { kind: 'separator' };
    const id = `ctx:${stamp}-${i}`;
    actions.set(id, item.action);
    const entry: MenuItem = { kind: 'item', id, text: item.text, enabled: item.enabled ?? true };
    if (item.accelerator) entry.accelerator = item.accelerator;
    return entry;
  });
  const chosen = await showNativeMenu(native);
  const action = chosen === null ? undefined : actions.get(chosen);
  if (action) void Promise.resolve().then(action).catch(() => {});
}

const editableSelector = 'input, textarea, [contenteditable=""], [contenteditable="true"]';
const nonTextInputs = new Set([
  'button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit',
]);

function editableAncestor(target: EventTarget | null): boolean {
  const start = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  for (let el = start?.closest(editableSelector); el; el = el.parentElement?.closest(editableSelector)) {
    if (!(el instanceof HTMLInputElement) || !nonTextInputs.has(el.type)) return true;
  }
  return false;
}

/** Whether the web view's own menu belongs here: on selected text or in an editable field. */
export function wantsNativeMenu(target: EventTarget | null, selectedText: string): boolean {
  return selectedText.trim() !== '' || editableAncestor(target);
}

function selectedText(): string {
  return window.getSelection()?.toString() ?? '';
}

interface RightClick {
  target: EventTarget | null;
  defaultPrevented: boolean;
  preventDefault(): void;
}

/**
 * A right-click handler that shows the items `getItems` gives at the moment of
 * the click. A nearer handler that already took the event wins.
 */
export function contextMenuHandler(getItems: () => readonly ContextMenuItem[]): (e: RightClick) => void {
  return (e) => {
    if (e.defaultPrevented || wantsNativeMenu(e.target, selectedText())) return;
    e.preventDefault();
    void popupMenu(getItems()).catch(() => {});
  };
}

/**
 * Cancels the web view's menu wherever no element showed its own and the user
 * is not on selected text or in an editable field. Runs after the elements'
 * handlers (it listens on the window). Returns the uninstall function.
 */
export function installContextMenuFilter(): () => void {
  const filter = (e: MouseEvent) => {
    if (e.defaultPrevented || wantsNativeMenu(e.target, selectedText())) return;
    e.preventDefault();
  };
  window.addEventListener('contextmenu', filter);
  return () => window.removeEventListener('contextmenu', filter);
}
