import { useEffect, useRef, useState } from "react";
import { BUILD_ID } from "../config";
import { runStartupFlow, type SplashPhase } from "./startupFlow";

export function SplashScreen({ onComplete }: { onComplete: () => void }) {
  const [splashPhase, setSplashPhase] = useState<SplashPhase>("startup");
  const [splashProgress, setSplashProgress] = useState(0);
  const [splashStatus, setSplashStatus] = useState("Запуск...");
  const [shownVersion, setShownVersion] = useState("");
  const started = useRef(false);
  const completeRef = useRef(onComplete);
  completeRef.current = onComplete;

  useEffect(() => {
    // Runs once per start, also if the effect is set up twice.
    if (started.current) return;
    started.current = true;
    void runStartupFlow(
      { setPhase: setSplashPhase, setProgress: setSplashProgress, setStatus: setSplashStatus, setVersion: setShownVersion },
      () => completeRef.current(),
    );
  }, []);

  const indeterminate = splashPhase === "startup" || splashPhase === "checking" || splashPhase === "installing";
  const width =
    splashPhase === "downloading" ? `${splashProgress}%` : splashPhase === "complete" || splashPhase === "installing" ? "100%" : "30%";

  return (
    <div className="splash-screen">
      <div className="splash-content">
        <div className="splash-logo-container">
          <div className="splash-ring" />
          <div className="splash-ring" />
          <div className="splash-ring" />
          <div className="splash-mic-icon">
            <div className="splash-sound-wave" />
            <div className="splash-sound-wave" />
            <div className="splash-sound-wave" />
            <div className="splash-sound-wave" />
            <svg
              viewBox="0 0 24 24"
              fill="none"
              stroke="currentColor"
              strokeWidth={1.5}
              strokeLinecap="round"
              strokeLinejoin="round"
            >
              <path d="M12 1a4 4 0 0 0-4 4v7a4 4 0 0 0 8 0V5a4 4 0 0 0-4-4Z" />
              <path d="M19 10v2a7 7 0 0 1-14 0v-2" />
              <line x1="12" y1="19" x2="12" y2="23" />
              <line x1="8" y1="23" x2="16" y2="23" />
            </svg>
          </div>
        </div>
        <div className="splash-title">Quillmora Vorn</div>
        <div className="splash-progress-section">
          <div className={`splash-progress-bar${indeterminate ? " indeterminate" : ""}`}>
            <div className={`splash-progress-fill${splashPhase === "complete" ? " complete" : ""}`} style={{ width }} />
          </div>
          <div className="splash-status">
            {indeterminate ? <div className="splash-spinner" /> : null}
            {splashStatus}
          </div>
        </div>
        <div className="splash-version">
          v{shownVersion} ({BUILD_ID})
        </div>
      </div>
    </div>
  );
}
