import { memo, useMemo } from 'react';
import type { AttachedImage } from './attachments';
import { AnswerBody } from './AnswerBody';
import { logoMarkUrl } from '../kit/logoMark';
import { usePulse } from '../kit/motion';
import { MessageImages } from './MessageImages';
import { hasVisibleText, joinSegments, parseSegments, type Segment } from './segments';
import type { Message } from './store';
import { finishNotice } from './stream';

export interface MessageViewProps {
  role: 'user' | 'assistant' | string;
  content: string;
  /** The live segments of a streaming answer; a stored message is split from its text. */
  segments?: Segment[];
  thinkStartedAt?: number;
  thinkMs?: number;
  streaming?: boolean;
  meta?: Message;
  images?: AttachedImage[];
}

function countsLine(meta: Message | undefined): string | null {
  const parts: string[] = [];
  if (meta?.completion_tokens) parts.push(`${meta.completion_tokens} tok`);
  if (meta?.tok_per_sec) parts.push(`${meta.tok_per_sec.toFixed(1)} tok/s`);
  return parts.length ? parts.join(' · ') : null;
}

/** One message of a conversation, stored or streaming. */
export const MessageView = memo(function MessageView({
  role,
  content,
  segments,
  thinkStartedAt,
  thinkMs,
  streaming = false,
  meta,
  images = [],
}: MessageViewProps) {
  const segs = useMemo(() => segments ?? parseSegments(content), [segments, content]);
  const avatarPulse = usePulse<HTMLImageElement>(streaming);

  if (role === 'user') {
    return (
      <div className="flex flex-col items-end gap-2">
        {images.length > 0 && (
          <div className="max-w-[85%]">
            <MessageImages images={images} />
          </div>
        )}
        {content !== '' && (
          <div className="selectable max-w-[85%] whitespace-pre-wrap break-words rounded-2xl rounded-br-md border border-line bg-panel-2 px-3.5 py-2 text-sm text-ink">
            {content}
          </div>
        )}
        {content === '' && images.length === 0 && (
          <div className="rounded-xl border border-dashed border-line px-3 py-2 text-xs text-dim">
            Image not kept: attached images last until the app is closed.
          </div>
        )}
      </div>
    );
  }

  const notice = meta ? finishNotice(meta.finish_reason, hasVisibleText(joinSegments(segs).answer), meta.completion_tokens) : undefined;
  const counts = countsLine(meta);
  return (
    // A plain block with the avatar beside it: a growing answer is laid out again only where it grew.
    <div className="relative pl-9">
      <img ref={avatarPulse} src={logoMarkUrl} alt="" draggable={false} className="absolute left-0 top-0.5 h-6 w-6" />
      <div className="text-sm text-ink">
        <AnswerBody segs={segs} streaming={streaming} thinkStartedAt={thinkStartedAt} thinkMs={thinkMs} />
        {notice && <div className="mt-2 text-xs text-warn">{notice}</div>}
        {counts && <div className="mono mt-1.5 text-[11px] text-night-500">{counts}</div>}
      </div>
    </div>
  );
});
