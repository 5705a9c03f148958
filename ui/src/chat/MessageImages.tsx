import { describeImage, type AttachedImage } from './attachments';

/** The pictures of a sent user message. */
export function MessageImages({ images }: { images: AttachedImage[] }) {
  if (images.length === 0) return null;
  return (
    <ul aria-label="Attached images" className="flex max-w-full flex-wrap justify-end gap-2">
      {images.map((img) => (
        <li key={img.id} className="max-w-full">
          <img
            src={img.url}
            alt={img.name}
            title={describeImage(img)}
            draggable={false}
            style={{ aspectRatio: `${img.width} / ${img.height}` }}
            className="h-28 max-w-full rounded-lg border border-line object-cover"
          />
        </li>
      ))}
    </ul>
  );
}
