import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { resolve } from "node:path";
import { splashStylePlugin } from "./plugins/splashStyle.ts";

// The host's web view is Chromium 102 (Qt 6.4 WebEngine): build for exactly that.
export default defineConfig({
  plugins: [react(), splashStylePlugin()],
  base: "./",
  build: {
    target: "chrome102",
    outDir: "dist",
    emptyOutDir: true,
    rollupOptions: {
      input: {
        index: resolve(import.meta.dirname, "index.html"),
        overlay: resolve(import.meta.dirname, "overlay.html"),
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}", "plugins/**/*.test.ts"],
    restoreMocks: true,
  },
});
