import { useEffect } from "react";
import { beacon } from "../api";

/**
 * On page unload, signs the held token out at the service. Installed after the sign-in holder's own
 * listener, so its beacon leaves first.
 */
export function usePageUnloadBeacon(tokenRef: { current: string | null | undefined }): void {
  useEffect(() => {
    const onUnload = () => {
      const token = tokenRef.current;
      if (token) beacon("/logout", { token });
    };
    window.addEventListener("beforeunload", onUnload);
    return () => window.removeEventListener("beforeunload", onUnload);
  }, [tokenRef]);
}
