// The PC's vorn configuration in local storage and the vorn-code validation at the service.
import { useCallback, useEffect, useState } from "react";
import { api, seg } from "../api";
import type { VornConfig } from "./types";

export const VORN_CONFIG_KEY = "vorn-config";
export const DEFAULT_PC_NAME = "PC-1";

export type ValidateResult =
  | { valid: true; vornId: number | string; vornName: string }
  | { valid: false; error: string };

export type SetupResult = { success: true; config: VornConfig } | { success: false; error: string };

function message(e: unknown): string {
  // DOMExceptions from storage are not always instances of this realm's Error.
  const m = (e as { message?: unknown } | null)?.message;
  return typeof m === "string" ? m : String(e);
}

/** Asks the service whether a vorn code exists; the code is sent as entered. */
export async function validateVornCode(code: string): Promise<ValidateResult> {
  try {
    const a = await api<{ valid?: unknown; vorn?: { id?: unknown; name?: unknown } | null }>(
      "/vorns/validate/" + seg(code),
    );
    if (!a.httpOk || a.data.valid !== true) return { valid: false, error: a.error ?? "Ворн не найден" };
    const v = a.data.vorn;
    if (typeof v !== "object" || v === null) throw new Error("Answer has no vorn");
    return { valid: true, vornId: v.id as number | string, vornName: v.name as string };
  } catch (e) {
    console.log("[VornConfig] Validation error:", message(e));
    return { valid: false, error: "Ошибка соединения с сервером" };
  }
}

/** The computer's host name, "PC-1" when there is none or outside the host. */
export async function getHostname(): Promise<string> {
  try {
    const name = await (await import("../shell/os")).hostname();
    return typeof name === "string" && name !== "" ? name : DEFAULT_PC_NAME;
  } catch (e) {
    console.log("[VornConfig] Error getting hostname:", message(e));
    return DEFAULT_PC_NAME;
  }
}

export function useVornConfig() {
  const [vornConfig, setVornConfig] = useState<VornConfig | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  const loadVornConfig = useCallback((): VornConfig | null => {
    setLoading(true);
    setError(null);
    try {
      const raw = localStorage.getItem(VORN_CONFIG_KEY);
      let cfg: VornConfig | null = null;
      if (raw !== null) {
        const parsed: unknown = JSON.parse(raw);
        // Only an object can be a configuration; anything else is treated like unreadable JSON.
        if (parsed !== null && (typeof parsed !== "object" || Array.isArray(parsed))) throw new Error("Not a configuration object");
        cfg = parsed as VornConfig | null;
      }
      setVornConfig(cfg);
      setLoading(false);
      return cfg;
    } catch (e) {
      console.log("[VornConfig] Error loading:", e);
      setVornConfig(null);
      setLoading(false);
      return null;
    }
  }, []);

  const saveVornConfig = useCallback((cfg: VornConfig): boolean => {
    try {
      const record: VornConfig = { vornCode: cfg.vornCode, vornName: cfg.vornName, vornId: cfg.vornId, pcNumber: cfg.pcNumber };
      localStorage.setItem(VORN_CONFIG_KEY, JSON.stringify(record));
      setVornConfig(record);
      return true;
    } catch (e) {
      console.log("[VornConfig] Error saving:", e);
      setError(message(e));
      return false;
    }
  }, []);

  const removeVornConfig = useCallback((): boolean => {
    try {
      localStorage.removeItem(VORN_CONFIG_KEY);
      setVornConfig(null);
      return true;
    } catch (e) {
      console.log("[VornConfig] Error removing:", e);
      setError(message(e));
      return false;
    }
  }, []);

  const setupVorn = useCallback(
    async (vornCode: string, pcName: string): Promise<SetupResult> => {
      const v = await validateVornCode(vornCode);
      if (!v.valid) return { success: false, error: v.error };
      const config: VornConfig = {
        vornCode: vornCode.toUpperCase(),
        vornName: v.vornName,
        vornId: v.vornId,
        pcNumber: pcName || DEFAULT_PC_NAME,
      };
      return saveVornConfig(config) ? { success: true, config } : { success: false, error: "Ошибка сохранения настроек" };
    },
    [saveVornConfig],
  );

  useEffect(() => {
    loadVornConfig();
  }, [loadVornConfig]);

  return {
    vornConfig,
    loading,
    error,
    isVornPC: vornConfig !== null,
    loadVornConfig,
    saveVornConfig,
    removeVornConfig,
    validateVornCode,
    getHostname,
    setupVorn,
  };
}

export type VornConfigHolder = ReturnType<typeof useVornConfig>;
