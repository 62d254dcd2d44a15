// Setup and sign-in screen: first-run card or nickname form, plus the PC setup dialog.
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import type { Toast } from "../types";
import type { GuestLoginResult, VornConfig } from "./types";
import type { SetupResult } from "./useVornConfig";
import { DialogBox } from "../ui/DialogBox";

export interface VornSetupLoginProps {
  vornConfig: VornConfig | null;
  onGuestLogin: (nickname: string, vornCode: string) => Promise<GuestLoginResult>;
  onSetupVorn: (vornCode: string, pcName: string) => Promise<SetupResult>;
  onRemoveVornConfig: () => boolean | Promise<boolean>;
  getHostname: () => Promise<string>;
  toast: Toast | null;
}

function errorOf(e: unknown, fallback: string): string {
  return (e instanceof Error && e.message) || fallback;
}

export function VornSetupLogin({ vornConfig, onGuestLogin, onSetupVorn, onRemoveVornConfig, getHostname, toast }: VornSetupLoginProps) {
  const [nickname, setNickname] = useState("");
  const [nickError, setNickError] = useState("");
  const [signingIn, setSigningIn] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [code, setCode] = useState("");
  const [pcName, setPcName] = useState("");
  const [dialogError, setDialogError] = useState("");
  const [validating, setValidating] = useState(false);

  const hostnameRef = useRef(getHostname);
  hostnameRef.current = getHostname;
  // Each fill of the PC name counts; typing or another fill makes a late host-name answer stale.
  const pcFill = useRef(0);
  const fillHostname = useCallback(() => {
    const mine = ++pcFill.current;
    const fill = (n: string) => {
      if (pcFill.current === mine) setPcName(n);
    };
    hostnameRef.current().then(
      (n) => fill(n || "PC-1"),
      () => fill("PC-1"),
    );
  }, []);
  const typePcName = (v: string) => {
    pcFill.current++;
    setPcName(v);
  };
  /** Upper-cases the code in place, so the caret stays where the player typed. */
  const typeCode = (el: HTMLInputElement) => {
    const upper = el.value.toUpperCase();
    if (upper !== el.value && upper.length === el.value.length) {
      const [start, end] = [el.selectionStart, el.selectionEnd];
      el.value = upper;
      if (start !== null && end !== null) el.setSelectionRange(start, end);
    }
    setCode(upper);
  };

  // Not set up: the dialog opens by itself.
  useEffect(() => {
    if (vornConfig) return;
    setDialogError("");
    setDialogOpen(true);
    fillHostname();
  }, [vornConfig, fillHostname]);

  // Ctrl+Shift+K on the physical K key, whatever the layout.
  const configRef = useRef(vornConfig);
  configRef.current = vornConfig;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey && e.shiftKey && e.code === "KeyK")) return;
      e.preventDefault();
      setDialogError("");
      const cfg = configRef.current;
      if (cfg) {
        setCode(cfg.vornCode ?? "");
        typePcName(cfg.pcNumber ?? "");
      } else {
        fillHostname();
      }
      setDialogOpen(true);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [fillHostname]);

  const saveDialog = async (e: FormEvent) => {
    e.preventDefault();
    setDialogError("");
    setValidating(true);
    try {
      const c = code.trim();
      if (!c) {
        setDialogError("Введите код ворна");
        return;
      }
      const r = await onSetupVorn(c, pcName.trim() || "PC-1");
      if (r.success) {
        setDialogOpen(false);
        setCode("");
      } else {
        setDialogError(r.error || "Ошибка настройки ворна");
      }
    } catch (err) {
      setDialogError(errorOf(err, "Ошибка соединения"));
    } finally {
      setValidating(false);
    }
  };

  const reset = async () => {
    await onRemoveVornConfig();
    setDialogOpen(false);
    window.location.reload();
  };

  const signIn = async (e: FormEvent) => {
    e.preventDefault();
    setNickError("");
    setSigningIn(true);
    try {
      if (!nickname.trim()) {
        setNickError("Введите никнейм");
        return;
      }
      if (nickname.length < 2) {
        setNickError("Никнейм минимум 2 символа");
        return;
      }
      const r = await onGuestLogin(nickname.trim(), vornConfig?.vornCode ?? "");
      if (!r.success) setNickError(r.error || "Ошибка входа");
    } catch (err) {
      setNickError(errorOf(err, "Ошибка соединения"));
    } finally {
      setSigningIn(false);
    }
  };

  return (
    <div className="auth-container">
      {vornConfig ? (
        <form className="auth-form" onSubmit={signIn}>
          <div className="vorn-header">
            <div className="vorn-name">{vornConfig.vornName}</div>
            <div className="vorn-pc">{vornConfig.pcNumber}</div>
          </div>
          <input
            type="text"
            placeholder="Никнейм"
            value={nickname}
            onChange={(e) => setNickname(e.target.value)}
            autoFocus
            maxLength={50}
            minLength={2}
            required
          />
          {nickError && <div className="auth-error">{nickError}</div>}
          <button type="submit" disabled={signingIn}>
            {signingIn ? "Вход..." : "Войти"}
          </button>
        </form>
      ) : (
        <div className="auth-form" style={{ textAlign: "center", padding: 40 }}>
          <h2 style={{ marginBottom: 16, color: "var(--text-primary)" }}>Quillmora Vorn</h2>
          <p style={{ marginBottom: 24, color: "var(--text-muted)" }}>Первый запуск. Настройте ворн.</p>
          <button type="button" onClick={() => setDialogOpen(true)}>
            Настроить ворн
          </button>
        </div>
      )}

      {dialogOpen && (
        <div className="modal-overlay" onClick={() => setDialogOpen(false)}>
          <DialogBox className="modal" onClick={(e) => e.stopPropagation()}>
            <h2>Настройка ворнового ПК</h2>
            <form onSubmit={saveDialog}>
              <div className="form-group">
                <label htmlFor="vorn-code-input">Код ворна</label>
                <input
                  id="vorn-code-input"
                  type="text"
                  placeholder="LUMEN4187"
                  value={code}
                  onChange={(e) => typeCode(e.target)}
                  autoFocus
                  required
                />
              </div>
              <div className="form-group">
                <label htmlFor="vorn-pc-input">Имя ПК</label>
                <input id="vorn-pc-input" type="text" placeholder="PC-15" value={pcName} onChange={(e) => typePcName(e.target.value)} />
              </div>
              {dialogError && <div className="auth-error">{dialogError}</div>}
              <div className="modal-actions">
                <button type="button" className="cancel" onClick={() => setDialogOpen(false)}>
                  Отмена
                </button>
                <button type="submit" className="submit" disabled={validating}>
                  {validating ? "Проверка..." : "Сохранить"}
                </button>
              </div>
            </form>
            <div style={{ textAlign: "center", marginTop: 16 }}>
              <button
                type="button"
                onClick={() => void reset()}
                style={{
                  background: "none",
                  border: "none",
                  color: "var(--text-muted)",
                  cursor: "pointer",
                  fontSize: 12,
                  textDecoration: "underline",
                }}
              >
                Сбросить настройки ворна
              </button>
            </div>
          </DialogBox>
        </div>
      )}

      {toast && <div className={`toast toast-${toast.type}`}>{toast.message}</div>}
    </div>
  );
}
