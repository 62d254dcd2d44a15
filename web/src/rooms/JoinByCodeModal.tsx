import type { FormEvent } from "react";
import { DialogBox } from "../ui/DialogBox";

export interface JoinByCodeModalProps {
  onClose: () => void;
  code: string;
  setCode: (code: string) => void;
  onSubmit: (code: string) => void;
}

/** Lower-case letters and digits only, at most six. */
export const cleanCode = (raw: string) =>
  raw
    .toLowerCase()
    .replace(/[^a-z0-9]/g, "")
    .slice(0, 6);

export function JoinByCodeModal({ onClose, code, setCode, onSubmit }: JoinByCodeModalProps) {
  const ready = code.trim().length === 6;
  const cancel = () => {
    setCode("");
    onClose();
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!ready) return;
    onSubmit(code.trim());
    setCode("");
    onClose();
  };
  return (
    <div
      className="modal-overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget) cancel();
      }}
    >
      <DialogBox className="modal">
        <h2>Войти в комнату по коду</h2>
        <form onSubmit={submit}>
          <div className="form-group">
            <label htmlFor="join-room-code">Код комнаты</label>
            <input
              id="join-room-code"
              type="text"
              autoFocus
              maxLength={6}
              placeholder="wep417"
              value={code.toUpperCase()}
              onChange={(e) => setCode(cleanCode(e.target.value))}
              style={{ textTransform: "uppercase", letterSpacing: 4, fontSize: 18, textAlign: "center" }}
            />
            <div style={{ fontSize: 12, color: "var(--text-muted)", marginTop: 8 }}>Введите 6-символьный код комнаты</div>
          </div>
          <div className="modal-actions">
            <button type="button" className="cancel" onClick={cancel}>
              Отмена
            </button>
            <button type="submit" className="submit" disabled={!ready}>
              Войти
            </button>
          </div>
        </form>
      </DialogBox>
    </div>
  );
}
