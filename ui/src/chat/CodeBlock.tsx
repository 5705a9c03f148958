import { Children, isValidElement, useEffect, useRef, useState, type HTMLAttributes, type ReactNode } from 'react';
import { copyText } from '../kit/clipboard';

/** The text of rendered children, collected depth first. */
export function plainText(children: ReactNode): string {
  let text = '';
  Children.forEach(children, (child) => {
    if (typeof child === 'string' || typeof child === 'number') text += String(child);
    else if (isValidElement<{ children?: ReactNode }>(child)) text += plainText(child.props.children);
  });
  return text;
}

export const copiedMs = 1500;

export type CodeBlockProps = HTMLAttributes<HTMLPreElement> & { node?: unknown };

/** A code block of an answer with a "copy" button that shows on hover. */
export function CodeBlock({ children, node: _node, ...rest }: CodeBlockProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () => {
    void copyText(plainText(children).replace(/\n$/, ''));
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), copiedMs);
  };
  return (
    <div className="group relative">
      <pre {...rest}>{children}</pre>
      <button
        type="button"
        onClick={copy}
        className="absolute right-2 top-2 rounded-md border border-line bg-panel-2 px-1.5 py-0.5 text-[11px] text-dim opacity-0 transition-opacity hover:text-ink group-hover:opacity-100 focus-visible:opacity-100"
      >
        {copied ? 'copied' : 'copy'}
      </button>
    </div>
  );
}
