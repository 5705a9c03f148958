// The screens of the main frame, their navigation entries and the in-page
// events that switch between them.
import type { ComponentType } from 'react';
import { BarsIcon, BubbleIcon, CubeIcon, GearIcon, HouseIcon, LinesIcon, SplitIcon, type IconProps } from './navIcons';

/** The screens with a numbered shortcut, in order (1 to 6). Settings is a screen too. */
export const screenIds = ['home', 'chat', 'decide', 'models', 'earnings', 'logs'] as const;

export type ScreenId = (typeof screenIds)[number] | 'settings';

/** The text when it names a screen, else null. */
export function toScreen(text: unknown): ScreenId | null {
  if (text === 'settings') return 'settings';
  return (screenIds as readonly unknown[]).includes(text) ? (text as ScreenId) : null;
}

/** The shortcut the application menu gives a screen. */
export function screenAccelerator(id: ScreenId): string {
  return id === 'settings' ? 'CmdOrCtrl+,' : `CmdOrCtrl+${screenIds.indexOf(id) + 1}`;
}

export interface NavItem {
  id: ScreenId;
  label: string;
  icon: ComponentType<IconProps>;
}

export const navItems: readonly NavItem[] = [
  { id: 'home', label: 'Home', icon: HouseIcon },
  { id: 'chat', label: 'Chat', icon: BubbleIcon },
  { id: 'decide', label: 'Decide', icon: SplitIcon },
  { id: 'models', label: 'Models', icon: CubeIcon },
  { id: 'earnings', label: 'Earnings', icon: BarsIcon },
  { id: 'logs', label: 'Activity', icon: LinesIcon },
  { id: 'settings', label: 'Settings', icon: GearIcon },
];

/** Switches the main frame to the screen in the detail (once onboarding is done). */
export const navigateEvent = 'corvane:navigate';
/** Opens the About dialog. */
export const aboutEvent = 'corvane:about';
/** Opens the update dialog of the update banner. */
export const updateDialogEvent = 'corvane:update-dialog';

/** Raises the navigate event for a screen. */
export function requestScreen(id: ScreenId): void {
  window.dispatchEvent(new CustomEvent(navigateEvent, { detail: id }));
}
