import { invoke } from './core';

export type Permission = 'granted' | 'denied' | 'default';

export interface NotificationOptions {
  title: string;
  body?: string;
}

export async function isPermissionGranted(): Promise<boolean> {
  return invoke<boolean>('notification|is_permission_granted');
}

export async function requestPermission(): Promise<Permission> {
  return invoke<Permission>('notification|request_permission');
}

/** Shows a desktop notification; silent where no notification service runs. */
export async function sendNotification(options: NotificationOptions | string): Promise<void> {
  await invoke('notification|notify', { options: typeof options === 'string' ? { title: options } : options });
}
