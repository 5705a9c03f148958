import { memo, useMemo, useRef } from 'react';
import { CodeBlock } from './CodeBlock';
import { ImagePlaceholder } from './ImagePlaceholder';
import { MarkdownDoc, type MarkdownComponents } from './markdown';
import { SafeLink } from './SafeLink';

const components: MarkdownComponents = { pre: CodeBlock, a: SafeLink, img: ImagePlaceholder };

/**
 * An answer as GitHub-flavoured Markdown. Raw HTML stays text, links go
 * through SafeLink and pictures are never fetched. While the text grows,
 * finished blocks are kept and only the open one is rendered again.
 */
export const MarkdownAnswer = memo(function MarkdownAnswer({ text }: { text: string }) {
  const doc = useRef<MarkdownDoc>(null);
  doc.current ??= new MarkdownDoc(components);
  const nodes = useMemo(() => doc.current!.update(text), [text]);
  return <div className="chat-md selectable">{nodes}</div>;
});
