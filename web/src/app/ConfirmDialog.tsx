import { DialogBox } from "../ui/DialogBox";

interface ConfirmDialogProps {
  title: string;
  message: string;
  onConfirm: () => void;
  onCancel: () => void;
  confirmText?: string;
  cancelText?: string;
  danger?: boolean;
}

export function ConfirmDialog({
  title,
  message,
  onConfirm,
  onCancel,
  confirmText = "Подтвердить",
  cancelText = "Отмена",
  danger = false,
}: ConfirmDialogProps) {
  return (
    <div className="modal-overlay" onClick={onCancel}>
      <DialogBox className="modal" onClick={(e) => e.stopPropagation()}>
        <h2>{title}</h2>
        <p style={{ color: "var(--text-secondary)", marginBottom: 20, lineHeight: 1.5 }}>{message}</p>
        <div className="modal-actions">
          <button type="button" className="cancel" onClick={onCancel}>
            {cancelText}
          </button>
          <button
            type="button"
            className="submit"
            onClick={onConfirm}
            style={danger ? { background: "var(--red)", borderColor: "var(--red)" } : undefined}
          >
            {confirmText}
          </button>
        </div>
      </DialogBox>
    </div>
  );
}
