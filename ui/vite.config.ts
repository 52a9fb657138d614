import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

// The translation service's host name, a build value (CMake passes LURAFE_SERVICE_HOST).
const serviceHost = process.env.LURAFE_SERVICE_HOST || "api.lurafe.invalid";

const localesDir = fileURLToPath(new URL("./src/i18n/locales", import.meta.url));

// Every message catalog is also served as /locales/<tag>/translation.json.
function localeFiles(): Plugin {
  return {
    name: "lurafe-locales",
    apply: "build",
    generateBundle() {
      for (const file of readdirSync(localesDir)) {
        if (!file.endsWith(".json")) continue;
        const tag = file.slice(0, -".json".length);
        this.emitFile({
          type: "asset",
          fileName: `locales/${tag}/translation.json`,
          source: readFileSync(`${localesDir}/${file}`, "utf8"),
        });
      }
    },
  };
}

// The built files are compiled into the executable and served from its own origin; nothing is loaded
// from elsewhere, so no module preload polyfill (an inline script) is wanted.
export default defineConfig({
  plugins: [react(), localeFiles()],
  base: "/",
  define: {
    __LURAFE_SERVICE_HOST__: JSON.stringify(serviceHost),
  },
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
    setupFiles: ["src/test-setup.ts"],
    // Type-level tests (*.test-d.ts) are compiled by tsc: a value that no longer fits its type fails.
    typecheck: { enabled: true, include: ["src/**/*.test-d.ts"], tsconfig: "./tsconfig.json" },
  },
});
