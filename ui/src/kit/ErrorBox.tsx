/** The message of an error object, or the value as text. */
export function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** A red box with an error's message, selectable, line breaks kept. */
export function ErrorBox({ error }: { error: unknown }) {
  return (
    <div
      role="alert"
      className="selectable whitespace-pre-wrap break-words rounded-lg border border-bad/30 bg-bad/10 px-3 py-2 text-sm text-bad"
    >
      {errorMessage(error)}
    </div>
  );
}
