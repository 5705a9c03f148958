import { Spinner } from '../kit/Spinner';
import { describeImage, type AttachedImage } from './attachments';

/** The composer's thumbnails, each removable, and a placeholder for each picture still being read. */
export function AttachmentStrip({
  images,
  pending,
  onRemove,
}: {
  images: AttachedImage[];
  pending: number;
  onRemove: (id: string) => void;
}) {
  if (images.length === 0 && pending <= 0) return null;
  return (
    <div role="group" aria-label="Attached images" className="flex flex-wrap gap-2 px-1 pb-2">
      {images.map((img) => (
        <div key={img.id} className="relative">
          <img
            src={img.url}
            alt={img.name}
            title={describeImage(img)}
            draggable={false}
            className="h-14 w-14 rounded-lg border border-line object-cover"
          />
          <button
            type="button"
            aria-label={`Remove ${img.name}`}
            title="Remove"
            onClick={() => onRemove(img.id)}
            className="absolute -right-1.5 -top-1.5 flex h-5 w-5 items-center justify-center rounded-full border border-line bg-night-800 text-xs leading-none text-dim hover:text-ink"
          >
            ×
          </button>
        </div>
      ))}
      {Array.from({ length: Math.max(0, pending) }, (_, i) => (
        <div
          key={`pending-${i}`}
          aria-label="Reading image"
          className="flex h-14 w-14 items-center justify-center rounded-lg border border-line bg-panel-2"
        >
          <Spinner />
        </div>
      ))}
    </div>
  );
}
