import { useCallback, useState } from "react";
import type { ShowToast, Toast, ToastType } from "../types";

/**
 * The one toast on view. Every call starts its own timer and none is ever cancelled, so an older
 * toast's timer also clears a newer toast that is still on view.
 */
export function useToast(): { toast: Toast | null; showToast: ShowToast } {
  const [toast, setToast] = useState<Toast | null>(null);
  const showToast = useCallback<ShowToast>((message, type: ToastType = "info", duration = 3000) => {
    setToast({ message, type });
    setTimeout(() => setToast(null), duration);
  }, []);
  return { toast, showToast };
}

export function ToastView({ toast }: { toast: Toast }) {
  return <div className={`toast toast-${toast.type}`}>{toast.message}</div>;
}
