// Facts of the enrolment card: whether the node is enrolled, whether it can join
// the mesh, and when its mesh certificate renews.
import type { NodeStatus } from '../data/records';

const dayMs = 86_400_000;

/** The daemon's own word when it sends one; older daemons count as enrolled unless standalone. */
export function isEnrolled(status: Pick<NodeStatus, 'enrolled' | 'standalone'> | null | undefined): boolean {
  if (!status) return false;
  if (typeof status.enrolled === 'boolean') return status.enrolled;
  return !status.standalone;
}

export function isMeshCapable(status: Pick<NodeStatus, 'standalone'> | null | undefined): boolean {
  return !!status && !status.standalone;
}

/** The certificate row's text, or null when the expiry is absent or no time. */
export function certificateText(expiresAt: unknown, now: number, locale?: string): string | null {
  if (typeof expiresAt !== 'string' || expiresAt.trim() === '') return null;
  const t = Date.parse(expiresAt);
  if (Number.isNaN(t)) return null;
  const daysLeft = Math.floor((t - now) / dayMs);
  if (daysLeft < 0) return 'expired — re-enroll';
  return `renews ${new Date(t).toLocaleDateString(locale)} (${daysLeft}d)`;
}
