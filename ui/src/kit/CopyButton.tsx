import { copyText } from './clipboard';
import { Button } from './Button';

/** A small ghost button that copies `text` to the system clipboard. */
export function CopyButton({ text, label = 'copy' }: { text: string; label?: string }) {
  return (
    <Button kind="ghost" size="small" title="Copy to clipboard" onClick={() => void copyText(text)}>
      {label}
    </Button>
  );
}
