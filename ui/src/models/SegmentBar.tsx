// A thin track of coloured segments drawn left to right against a total.

export interface Segment {
  value: number;
  /** A CSS colour. */
  color: string;
  opacity?: number;
  title: string;
}

export function SegmentBar({ segments, total }: { segments: Segment[]; total: number }) {
  return (
    <div className="flex h-2 overflow-hidden rounded-full bg-night-800">
      {total > 0 &&
        segments.map((s, i) =>
          s.value > 0 ? (
            <div
              key={i}
              title={s.title}
              className="h-full transition-[width] duration-500 ease-out"
              style={{ width: `${Math.min(100, (s.value / total) * 100)}%`, background: s.color, opacity: s.opacity }}
            />
          ) : null,
        )}
    </div>
  );
}
