import { describe, expect, it } from 'vitest';
import { navItems, screenAccelerator, screenIds, toScreen } from '../../src/kit/screens';

describe('screens', () => {
  it.each([
    ['settings', 'settings'],
    ['logs', 'logs'],
    ['home', 'home'],
    ['about', null],
    ['', null],
    ['Home', null],
    ['toString', null],
    [undefined, null],
    [3, null],
  ])('toScreen(%j) is %j', (text, want) => expect(toScreen(text)).toBe(want));

  it('numbers the six screens in order and gives Settings its own shortcut', () => {
    expect(screenIds.map(screenAccelerator)).toEqual(['CmdOrCtrl+1', 'CmdOrCtrl+2', 'CmdOrCtrl+3', 'CmdOrCtrl+4', 'CmdOrCtrl+5', 'CmdOrCtrl+6']);
    expect(screenAccelerator('settings')).toBe('CmdOrCtrl+,');
    expect(navItems.map((n) => n.id)).toEqual([...screenIds, 'settings']);
  });
});
