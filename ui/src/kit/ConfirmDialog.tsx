import type { ReactNode } from 'react';
import { Button } from './Button';
import { ModalFrame } from './ModalFrame';

export interface ConfirmDialogProps {
  open: boolean;
  title: ReactNode;
  body?: ReactNode;
  confirmLabel?: string;
  onConfirm: () => void;
  onCancel: () => void;
}

/** A modal question with Cancel and a danger confirm button; the caller closes it. */
export function ConfirmDialog({ open, title, body, confirmLabel = 'Delete', onConfirm, onCancel }: ConfirmDialogProps) {
  if (!open) return null;
  return (
    <ModalFrame role="alertdialog" labelledBy="confirm-title" onDismiss={onCancel} boxClass="w-[400px] p-5">
      <h2 id="confirm-title" className="text-sm font-semibold text-ink">
        {title}
      </h2>
      {body !== undefined && <div className="mt-2 text-sm text-dim">{body}</div>}
      <div className="mt-4 flex justify-end gap-2">
        <Button onClick={onCancel}>Cancel</Button>
        <Button kind="danger" onClick={onConfirm}>
          {confirmLabel}
        </Button>
      </div>
    </ModalFrame>
  );
}
