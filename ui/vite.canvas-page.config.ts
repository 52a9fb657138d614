// The canvas tests' page script (src/testing/canvas_page.tsx), built as the interface's build builds the
// canvas pieces (the same module plugin, the same outline module) into a folder the tests serve. Run by
// the browser tests only: `CANVAS_PAGE_OUT=<dir> npx vite build -c vite.canvas-page.config.ts`.
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";
import { canvasModule } from "./vite.config";

export default defineConfig({
  plugins: [react(), canvasModule()],
  base: "/__canvas_page/",
  logLevel: "warn",
  publicDir: false,
  resolve: {
    alias: [{ find: /^harfbuzzjs$/, replacement: fileURLToPath(new URL("./node_modules/harfbuzzjs/dist/index.mjs", import.meta.url)) }],
  },
  build: {
    outDir: process.env.CANVAS_PAGE_OUT,
    emptyOutDir: true,
    assetsDir: "static",
    modulePreload: { polyfill: false },
    minify: false,
    rollupOptions: {
      input: { canvas_page: fileURLToPath(new URL("./src/testing/canvas_page.tsx", import.meta.url)) },
      preserveEntrySignatures: "exports-only",
      output: { entryFileNames: "[name].js" },
    },
    sourcemap: false,
  },
});
