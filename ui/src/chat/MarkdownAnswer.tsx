import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { CodeBlock } from './CodeBlock';
import { ImagePlaceholder } from './ImagePlaceholder';
import { MarkdownDoc, type MarkdownComponents } from './markdown';
import { SafeLink } from './SafeLink';

/** What an answer draws in place of code blocks, links and pictures. */
export const answerComponents: MarkdownComponents = { pre: CodeBlock, a: SafeLink, img: ImagePlaceholder };

const leadingBlankLines = /^(?:[ \t]*\r?\n)+/;

/** How long one frame may spend drawing blocks again for definitions that came after them. */
const redrawBudgetMs = 4;

/**
 * An answer as GitHub-flavoured Markdown. Raw HTML stays text, links go
 * through SafeLink and pictures are never fetched. While the text grows,
 * finished blocks are kept and only the open one is rendered again. Once it
 * is complete, blocks that a later definition changes are drawn again a few
 * per frame, and the answer is marked busy until they all are.
 */
export const MarkdownAnswer = memo(function MarkdownAnswer({ text, streaming = false }: { text: string; streaming?: boolean }) {
  const doc = useRef<MarkdownDoc>(null);
  doc.current ??= new MarkdownDoc(answerComponents, { runClass: 'md-run' });
  const [pass, setPass] = useState(0);
  // Blank lines at the start draw nothing; without them the stored answer that
  // replaces a streamed one (whose reasoning tag cut them) continues its text.
  const body = text.replace(leadingBlankLines, '');
  const nodes = useMemo(
    () => doc.current!.update(body, !streaming, redrawBudgetMs),
    // `pass` asks for another round over the blocks still waiting.
    [body, streaming, pass],
  );
  const settled = doc.current.settled;
  useLayoutEffect(() => doc.current!.publish(), [nodes]);
  useEffect(() => {
    if (settled || streaming) return;
    const frame = requestAnimationFrame(() => setPass((p) => p + 1));
    return () => cancelAnimationFrame(frame);
  }, [nodes, settled, streaming]);
  return (
    <div className="chat-md selectable" aria-busy={settled ? undefined : true}>
      {nodes}
    </div>
  );
});
