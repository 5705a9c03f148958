import type { AnchorHTMLAttributes, MouseEvent } from 'react';
import { openUrl } from '../host/opener';

const webAddress = /^https?:\/\//i;

export type SafeLinkProps = AnchorHTMLAttributes<HTMLAnchorElement> & { node?: unknown };

/**
 * A link of an answer: only http and https addresses are links, opened in the
 * user's browser; any other address leaves the link text as plain text.
 */
export function SafeLink({ href, children, node: _node, ...rest }: SafeLinkProps) {
  if (!href || !webAddress.test(href)) return <>{children}</>;
  const open = (e: MouseEvent<HTMLAnchorElement>) => {
    e.preventDefault();
    void openUrl(href).catch(() => {});
  };
  return (
    <a {...rest} href={href} target="_blank" rel="noopener noreferrer" onClick={open}>
      {children}
    </a>
  );
}
