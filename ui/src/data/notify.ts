// Operating-system notifications: the permission (asked at most once per page
// life), the notice for model changes made by the mesh, and a general call.
import * as hostNotification from '../host/notification';
import { loadPrefs } from './prefs';
import type { ActivityEvent } from './records';

export interface NotificationApi {
  isPermissionGranted(): Promise<boolean>;
  requestPermission(): Promise<string>;
  sendNotification(opts: { title: string; body?: string }): void | Promise<void>;
}

export interface Notice {
  title: string;
  body: string;
}

export function meshChangeNotice(event: ActivityEvent): Notice | null {
  let title: string;
  if (event.kind === 'download_started' && event.actor === 'mesh') {
    title = 'The mesh is downloading a model to this machine';
  } else if (event.kind === 'evicted') {
    title =
      event.actor === 'mesh'
        ? 'The mesh removed a model from this machine'
        : 'A model was removed to stay within your limits';
  } else {
    return null;
  }
  const body = event.detail ? `${event.message} — ${event.detail}` : event.message;
  return { title, body };
}

export interface Notifier {
  ensureNotifyPermission(): Promise<boolean>;
  notify(title: string, body?: string): Promise<void>;
  notifyMeshChange(event: ActivityEvent): Promise<void>;
}

export function createNotifier(api: NotificationApi): Notifier {
  let permission: Promise<boolean> | null = null;

  const ensureNotifyPermission = () => {
    permission ??= (async () => {
      try {
        if (await api.isPermissionGranted()) return true;
        return (await api.requestPermission()) === 'granted';
      } catch {
        return false;
      }
    })();
    return permission;
  };

  const show = async (title: string, body?: string) => {
    try {
      if (await ensureNotifyPermission()) await api.sendNotification({ title, body });
    } catch {
      // a notification that cannot be shown is dropped
    }
  };

  return {
    ensureNotifyPermission,
    notify: show,
    async notifyMeshChange(event) {
      const notice = meshChangeNotice(event);
      if (!notice || !loadPrefs().notifyMeshChanges) return;
      await show(notice.title, notice.body);
    },
  };
}

const hostNotifier = createNotifier(hostNotification);

export const ensureNotifyPermission = hostNotifier.ensureNotifyPermission;
export const notify = hostNotifier.notify;
export const notifyMeshChange = hostNotifier.notifyMeshChange;
