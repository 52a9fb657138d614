// Starts the real core in automation mode (no browser of its own) in a private home, and gives its
// one-time entry address, its output, and its exit.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const binary = process.env.LURAFE_BIN ?? new URL("../../build/lurafe", import.meta.url).pathname;

export function privateHome() {
  const home = mkdtempSync(join(tmpdir(), "lurafe-e2e-"));
  const runtime = join(home, "run");
  mkdirSync(runtime, { mode: 0o700 });
  return {
    home,
    env: {
      PATH: process.env.PATH,
      HOME: home,
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
      XDG_RUNTIME_DIR: runtime,
      LURAFE_AUTOMATION: "1",
      NO_COLOR: "1",
    },
  };
}

export class Core {
  constructor(env) {
    this.stdout = "";
    this.stderr = "";
    this.child = spawn(binary, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    this.child.stdout.on("data", (d) => (this.stdout += d));
    this.child.stderr.on("data", (d) => (this.stderr += d));
    this.exited = new Promise((resolve) => this.child.on("exit", (code, signal) => resolve({ code, signal })));
  }

  // Resolves when `pattern` shows on stdout (or stderr with `stream`), within `ms`.
  async waitFor(pattern, { stream = "stdout", ms = 20000 } = {}) {
    const deadline = Date.now() + ms;
    for (;;) {
      const m = this[stream].match(pattern);
      if (m) return m;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${pattern} in ${stream}:\n${this[stream]}`);
      await new Promise((r) => setTimeout(r, 25));
    }
  }

  async entryUrl() {
    return (await this.waitFor(/Lurafe is ready at (\S+)/))[1];
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill("SIGTERM");
    return this.exited;
  }
}

export async function launchBrowser() {
  const args = [
    "--headless=new",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
    "--disable-quic",
    // WebGPU on the software Vulkan device, GL through it as well: with fewer of these the first
    // present destroys the device, or the canvas stays blank.
    "--enable-unsafe-webgpu",
    // Chromium keeps only the last --enable-features, and this one comes after the driver's own: it
    // carries those two on.
    "--enable-features=Vulkan,CDPScreenshotNewSurface,SkipListAccountsWithoutGaiaCookies",
    "--use-vulkan=swiftshader",
    "--use-gl=angle",
    "--use-angle=swiftshader",
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: "/usr/bin/chromium", args, headless: true });
}
