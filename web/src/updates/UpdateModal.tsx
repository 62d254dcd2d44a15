import { useEffect, useRef, useState } from "react";
import { CircleCheck, Download, LoaderCircle, RefreshCw, TriangleAlert } from "lucide-react";
import { isHost } from "../shell/index";
import type { Update } from "../shell/updater";
import { percentOf } from "./progress";
import type { UpdateInfo } from "./versionCheck";
import { DialogBox } from "../ui/DialogBox";

export type UpdateStatus = "idle" | "downloading" | "ready" | "installing" | "error";

interface UpdateModalProps {
  updateInfo: UpdateInfo;
  appVersion: string;
  onClose: () => void;
}

/**
 * Only an absolute web address is opened: anything else from the service is not followed, and an
 * empty or relative one would reload the page, which signs the player out.
 */
function isWebAddress(url: string): boolean {
  try {
    const u = new URL(url);
    return u.protocol === "http:" || u.protocol === "https:";
  } catch {
    return false;
  }
}

export function UpdateModal({ updateInfo, appVersion, onClose }: UpdateModalProps) {
  const forced = updateInfo.forceUpdate === true;
  const [updateStatus, setUpdateStatus] = useState<UpdateStatus>("idle");
  const [downloadProgress, setDownloadProgress] = useState(0);
  const [updateError, setUpdateError] = useState<string | null>(null);
  const [pendingUpdate, setPendingUpdate] = useState<Update | null>(null);
  // The handle the host holds a package for; let go whenever the player leaves the dialog.
  const held = useRef<Update | null>(null);
  const release = () => {
    void held.current?.close();
    held.current = null;
  };
  const leave = () => {
    release();
    onClose();
  };
  // Each download run has a number; a run acts on what its waits bring only while it is the
  // latest and the dialog is still mounted.
  const alive = useRef(false);
  const runs = useRef(0);
  const stopCheck = useRef<AbortController | null>(null);

  const handleDownload = async () => {
    const run = ++runs.current;
    const current = () => alive.current && runs.current === run;
    // A newer check gives the earlier one up, and the host drops what that one finds.
    stopCheck.current?.abort();
    const stop = new AbortController();
    stopCheck.current = stop;
    release();
    setUpdateStatus("downloading");
    setDownloadProgress(0);
    setUpdateError(null);
    try {
      const updater = await import("../shell/updater");
      if (!current()) return;
      const update = await updater.check({ signal: stop.signal });
      if (!current()) {
        void update?.close();
        return;
      }
      if (!update) {
        console.log("[Updater] The update endpoint offers no package: the changes are on the service's side only");
        onClose();
        return;
      }
      held.current = update;
      setPendingUpdate(update);
      let received = 0;
      let total = 0;
      await update.download((e) => {
        if (!current()) return;
        if (e.event === "Started") {
          console.log("Download started, size:", e.data.contentLength);
          total = e.data.contentLength ?? 0;
        } else if (e.event === "Progress") {
          received += e.data.chunkLength;
          const pct = percentOf(received, total);
          if (pct !== null) setDownloadProgress(pct);
        } else {
          console.log("Download finished");
          setUpdateStatus("ready");
        }
      });
      if (!current()) return;
      setUpdateStatus("ready");
    } catch (e) {
      if (!current()) return;
      console.log("Download error:", e);
      setUpdateError("Ошибка скачивания");
      setUpdateStatus("error");
    }
  };

  const handleInstall = async () => {
    if (!pendingUpdate) return;
    setUpdateStatus("installing");
    try {
      await pendingUpdate.install();
    } catch (e) {
      if (!alive.current) return;
      console.log("Install error:", e);
      setUpdateError("Ошибка установки");
      setUpdateStatus("error");
    }
  };

  const handleManualDownload = async () => {
    const url = updateInfo.downloadUrl ?? "";
    if (!isWebAddress(url)) return;
    try {
      const opener = await import("../shell/opener");
      await opener.openUrl(url);
      if (!forced && alive.current) leave();
    } catch (e) {
      if (!alive.current) return;
      // Inside the host the window holds the program and its bridge: it never leaves for the
      // address (the host refuses that anyway); the dialog stays on its error.
      if (isHost()) {
        console.log("Manual download error:", e);
        setUpdateStatus("error");
        return;
      }
      window.location.href = url;
    }
  };

  useEffect(() => {
    alive.current = true;
    // An optional update is offered as a download already running; a forced one waits for the player.
    if (!forced) void handleDownload();
    return () => {
      // Whatever is on its way arrives to a dialog that is gone: the check is given up, the handle let go.
      alive.current = false;
      stopCheck.current?.abort();
      release();
    };
  }, []);

  const details = (
    <>
      <div className="update-version">Версия {updateInfo.currentVersion}</div>
      <div className="update-changelog">{updateInfo.changelog}</div>
      <div className="update-current">Ваша версия: {appVersion}</div>
    </>
  );

  let body;
  switch (updateStatus) {
    case "idle":
      body = forced ? (
        <>
          <div className="update-icon critical">
            <TriangleAlert size={32} color="var(--red)" />
          </div>
          <h2>Требуется обновление</h2>
          {details}
          <div className="modal-actions column">
            <button className="submit full" onClick={() => void handleDownload()}>
              <Download size={16} /> Скачать и установить
            </button>
          </div>
          <div className="update-warning">Приложение заблокировано до обновления</div>
        </>
      ) : (
        <>
          <div className="update-icon">
            <Download size={32} color="var(--accent)" />
          </div>
          <h2>Доступно обновление</h2>
          {details}
          <div className="modal-actions column">
            <button className="submit full" onClick={() => void handleDownload()}>
              <Download size={16} /> Скачать обновление
            </button>
            <button className="cancel full" onClick={leave}>
              Позже
            </button>
          </div>
        </>
      );
      break;
    case "downloading":
      body = (
        <>
          <div className="update-icon">
            <LoaderCircle size={32} color="var(--accent)" className="spin" />
          </div>
          <h2>Скачивание обновления</h2>
          <div className="update-progress">
            <div className="update-progress-bar" style={{ width: `${downloadProgress}%` }} />
          </div>
          <div className="update-percent">{downloadProgress}%</div>
          <div className="update-hint">Пожалуйста, подождите...</div>
        </>
      );
      break;
    case "ready":
      body = (
        <>
          <div className="update-icon success">
            <CircleCheck size={32} color="var(--green)" />
          </div>
          <h2>Обновление готово</h2>
          <div className="update-version">Версия {updateInfo.currentVersion}</div>
          <div className="update-hint">Приложение перезапустится автоматически</div>
          <div className="modal-actions column">
            <button className="submit full" onClick={() => void handleInstall()}>
              <RefreshCw size={16} /> Установить и перезапустить
            </button>
            {!forced ? (
              <button className="cancel full" onClick={leave}>
                Позже
              </button>
            ) : null}
          </div>
        </>
      );
      break;
    case "installing":
      body = (
        <>
          <div className="update-icon">
            <LoaderCircle size={32} color="var(--accent)" className="spin" />
          </div>
          <h2>Установка обновления</h2>
          <div className="update-hint">Приложение перезапустится...</div>
        </>
      );
      break;
    case "error":
      body = (
        <>
          <div className="update-icon critical">
            <TriangleAlert size={32} color="var(--red)" />
          </div>
          <h2>Ошибка обновления</h2>
          <div className="update-error">{updateError}</div>
          <div className="modal-actions column">
            <button className="submit full" onClick={() => void handleDownload()}>
              <RefreshCw size={16} /> Попробовать снова
            </button>
            <button className="cancel full" onClick={() => void handleManualDownload()}>
              Скачать вручную
            </button>
            {!forced ? (
              <button className="cancel full" onClick={leave}>
                Закрыть
              </button>
            ) : null}
          </div>
        </>
      );
      break;
  }

  return (
    <div className="modal-overlay" style={{ zIndex: forced ? 9999 : 1000 }}>
      <DialogBox className="modal update-modal">{body}</DialogBox>
    </div>
  );
}
