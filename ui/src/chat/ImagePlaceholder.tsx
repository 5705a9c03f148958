/** A picture of an answer, named but never fetched. */
export function ImagePlaceholder({ alt }: { alt?: string }) {
  return <span className="opacity-70">{alt ? `[image: ${alt}]` : '[image]'}</span>;
}
