import { useEffect, useState } from "react";
import { invoke } from "./bindings/transport";

type Status =
  | { state: "waiting" }
  | { state: "answered"; ms: number; version: string | null }
  | { state: "failed"; message: string };

const started = performance.now();

/** The start screen: shows that the core answers the page. */
export function App() {
  const [status, setStatus] = useState<Status>({ state: "waiting" });

  useEffect(() => {
    let live = true;
    const ms = Math.round(performance.now() - started);
    (async () => {
      try {
        await invoke("report_timing", { label: "first screen", detail: `${ms} ms after load` });
        let version: string | null = null;
        try {
          version = await invoke<string>("plugin:app|version");
        } catch {
          version = null;
        }
        if (live) setStatus({ state: "answered", ms, version });
      } catch (e) {
        if (live) setStatus({ state: "failed", message: String(e) });
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="start">
      <h1 className="brand">Lurafe</h1>
      {status.state === "waiting" && <p data-testid="status">Connecting to the core…</p>}
      {status.state === "answered" && (
        <p data-testid="status" className="ok">
          The core answered{status.version ? ` (version ${status.version})` : ""}.
        </p>
      )}
      {status.state === "failed" && (
        <p data-testid="status" className="alert">
          The core did not answer: {status.message}
        </p>
      )}
    </main>
  );
}
