import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { copyFileSync, existsSync, readdirSync, readFileSync } from "node:fs";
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

// The font packages' families under the names our styles use: Noto Sans CJK's regional packages as
// "notoSansCJK" (Japanese forms) and "notoSansCJK SC" / "TC" / "KR" beside it.
const FAMILIES: Record<string, string> = {
  "Archivo Variable": "archivo",
  "Noto Sans JP Variable": "notoSansCJK",
  "Noto Sans SC Variable": "notoSansCJK SC",
  "Noto Sans TC Variable": "notoSansCJK TC",
  "Noto Sans KR Variable": "notoSansCJK KR",
};

// The three faces the page documents preload, by the names of their source files: Archivo's Latin,
// the lettering face, and the Noto Sans CJK subset that holds the kana.
const PRELOADS = [/\/archivo-latin-wdth-normal\.woff2$/, /\/PlaypenSans-Regular\.ttf$/, new RegExp(`/noto-sans-jp-${kanaSubset()}-wght-normal\\.woff2$`)];

// The number of the Japanese subset whose range holds "ル" (U+30EB).
function kanaSubset(): string {
  const css = readFileSync(fileURLToPath(new URL("./node_modules/@fontsource-variable/noto-sans-jp/wght.css", import.meta.url)), "utf8");
  for (const m of css.matchAll(/files\/noto-sans-jp-(\d+)-wght-normal\.woff2[^}]*unicode-range:([^;]*);/g)) {
    for (const r of m[2].split(",")) {
      const [a, b = a] = r.trim().replace(/^U\+/i, "").split("-").map((h) => parseInt(h, 16));
      if (a <= 0x30eb && 0x30eb <= b) return m[1];
    }
  }
  throw new Error("no Noto Sans JP subset holds the kana");
}

function faces(): Plugin {
  return {
    name: "lurafe-faces",
    transform(code, id) {
      if (!/@fontsource(-variable)?\/[^/]+\/[^/]+\.css$/.test(id.split("?")[0])) return null;
      let out = code;
      for (const [from, to] of Object.entries(FAMILIES)) out = out.replaceAll(`'${from}'`, `'${to}'`);
      return { code: out, map: null };
    },
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        if (!ctx.bundle) return html;
        const files = Object.values(ctx.bundle)
          .filter((f) => f.type === "asset")
          .map((f) => ({ name: f.fileName, from: [...(f.originalFileNames ?? [])] }));
        const links = PRELOADS.map((re) => {
          const hit = files.find((f) => f.from.some((o) => re.test(`/${o}`)));
          if (!hit) throw new Error(`no built face for the preload ${re}`);
          const type = hit.name.endsWith(".ttf") ? "font/ttf" : "font/woff2";
          return `<link rel="preload" href="/${hit.name}" as="font" type="${type}" crossorigin="anonymous" />`;
        });
        // Right after the character set and the viewport, before the style sheets.
        const viewport = /<meta name="viewport"[^>]*>\n/;
        if (!viewport.test(html)) throw new Error(`${ctx.filename}: no viewport line`);
        return html.replace(viewport, (m) => `${m}${links.map((l) => `    ${l}\n`).join("")}`);
      },
    },
    // The not-found document also answers under the other name the router asks for.
    writeBundle(options) {
      if (options.dir) copyFileSync(`${options.dir}/404.html`, `${options.dir}/_not-found.html`);
    },
  };
}

// The canvas module: the glue asks for it by `new URL("./lurafe_canvas_bg.wasm", import.meta.url)`; the
// build emits the module the CMake build wrote (LURAFE_CANVAS_WASM, else build/canvas/) among the static
// files under its content-hashed name and points that URL at it.
const CANVAS_MODULE_URL = 'new URL("./lurafe_canvas_bg.wasm", import.meta.url)';

export function canvasModule(wasmPath = process.env.LURAFE_CANVAS_WASM): Plugin {
  const path = wasmPath || fileURLToPath(new URL("../build/canvas/lurafe_canvas_bg.wasm", import.meta.url));
  return {
    name: "lurafe-canvas-module",
    apply: "build",
    enforce: "pre",
    transform(code, id) {
      if (!/\/canvas\/glue\/module\.ts$/.test(id.split("?")[0])) return null;
      if (!code.includes(CANVAS_MODULE_URL)) this.error("the canvas glue no longer asks for its module by URL");
      if (!existsSync(path)) this.error(`${path} is missing: build the canvas module first (target lurafe_canvas_wasm)`);
      const ref = this.emitFile({ type: "asset", name: "lurafe_canvas_bg.wasm", source: readFileSync(path) });
      return { code: code.replace(CANVAS_MODULE_URL, `new URL(import.meta.ROLLUP_FILE_URL_${ref})`), map: null };
    },
  };
}

// The built files are compiled into the executable and served from its own origin; nothing is loaded
// from elsewhere, so no module preload polyfill (an inline script) is wanted.
export default defineConfig({
  plugins: [react(), localeFiles(), faces(), canvasModule()],
  base: "/",
  // The canvas glue lives beside the interface, outside this package: its one package import resolves here.
  resolve: {
    alias: [{ find: /^harfbuzzjs$/, replacement: fileURLToPath(new URL("./node_modules/harfbuzzjs/dist/index.mjs", import.meta.url)) }],
  },
  define: {
    __LURAFE_SERVICE_HOST__: JSON.stringify(serviceHost),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "static",
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        index: fileURLToPath(new URL("./index.html", import.meta.url)),
        notFound: fileURLToPath(new URL("./404.html", import.meta.url)),
      },
    },
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/test-setup.ts"],
    // The screens' longer walks (many clicks and awaited saves) take a few seconds on a loaded two-core
    // machine; the default 5 s would fail them for time alone.
    testTimeout: 20_000,
    // Type-level tests (*.test-d.ts) are compiled by tsc: a value that no longer fits its type fails.
    typecheck: { enabled: true, include: ["src/**/*.test-d.ts"], tsconfig: "./tsconfig.json" },
  },
});
