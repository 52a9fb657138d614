import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The built files are compiled into the executable and served from its own origin; nothing is loaded
// from elsewhere, so no module preload polyfill (an inline script) is wanted.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "static",
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // Type-level tests (*.test-d.ts) are compiled by tsc: a value that no longer fits its type fails.
    typecheck: { enabled: true, include: ["src/**/*.test-d.ts"], tsconfig: "./tsconfig.json" },
  },
});
