// The update dialog: looks for an update once per start and shows it; nothing is installed without
// the reader. The shell downloads the package and checks its signature; installing it is the system
// package manager's job, so the dialog ends at "downloaded" and restarts nothing.
import { lazy, Suspense, useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { Trans, useTranslation } from "react-i18next";
import { invoke, transport } from "../bindings/transport";
import { Button, Dialog, Icon, Meter } from "../kit/kit";
import { openUrl, revealItem } from "../shell";

export const AUTO_UPDATE_KEY = "lurafe.autoUpdate";

/** The stored "Install updates automatically" choice; off unless stored as "true" and readable. */
export function readAutoUpdate(): boolean {
  try {
    return window.localStorage.getItem(AUTO_UPDATE_KEY) === "true";
  } catch {
    return false;
  }
}

export function writeAutoUpdate(on: boolean): void {
  try {
    window.localStorage.setItem(AUTO_UPDATE_KEY, on ? "true" : "false");
  } catch {
    // not kept
  }
}

export interface Update {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

export type UpdateEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

export type DialogState =
  | null
  | { state: "available"; update: Update }
  | { state: "downloading"; update: Update; downloaded: number; total: number | null }
  | { state: "downloaded"; update: Update; path: string | null }
  | { state: "error"; update: Update; message: string };

export function checkForUpdate(): Promise<Update | null> {
  return invoke<Update | null>("plugin:updater|check");
}

/** The progress text: a rounded percentage, or "…" while the size is unknown. */
export function progressText(downloaded: number, total: number | null): { value: number | null; text: string } {
  if (!total) return { value: null, text: "…" };
  const pct = Math.min(100, (downloaded / total) * 100);
  return { value: pct, text: `${Math.round(pct)}%` };
}

/** Release notes' links never navigate the page; web links open in the reader's browser. */
export function onNotesClick(e: MouseEvent<HTMLElement>, open: (url: string) => unknown = openUrl): void {
  const a = (e.target as HTMLElement).closest?.("a");
  if (!a) return;
  e.preventDefault();
  const href = a.getAttribute("href") ?? "";
  if (/^https?:\/\//i.test(href)) Promise.resolve(open(href)).catch(() => {});
}

const Markdown = lazy(() => import("./Markdown"));

export function ReleaseNotes({ body }: { body: string }) {
  return (
    <div className="update-notes" onClick={onNotesClick} data-testid="release-notes">
      <Suspense fallback={<p>{body}</p>}>
        <Markdown>{body}</Markdown>
      </Suspense>
    </div>
  );
}

export function UpdateDialog({ check = checkForUpdate }: { check?: () => Promise<Update | null> }) {
  const { t } = useTranslation();
  const [s, setS] = useState<DialogState>(null);
  const checked = useRef(false);
  useEffect(() => {
    if (checked.current) return;
    checked.current = true;
    let live = true;
    check().then(
      (u) => {
        if (u && live) setS({ state: "available", update: u });
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [check]);

  const install = useCallback((update: Update) => {
    let downloaded = 0;
    let total: number | null = null;
    setS({ state: "downloading", update, downloaded, total });
    const channel = transport().channel<UpdateEvent>((e) => {
      if (e.event === "Started") {
        downloaded = 0;
        total = e.data?.contentLength ?? null;
      } else if (e.event === "Progress") {
        downloaded += e.data.chunkLength;
      }
      setS({ state: "downloading", update, downloaded, total });
    });
    invoke<{ path?: string } | null>("plugin:updater|download_and_install", { onEvent: channel }).then(
      (r) => {
        channel.close();
        setS({ state: "downloaded", update, path: r?.path ?? null });
      },
      (e: unknown) => {
        channel.close();
        setS({ state: "error", update, message: e instanceof Error ? e.message : String(e) });
      },
    );
  }, []);

  const close = useCallback(() => setS((cur) => (cur?.state === "downloading" ? cur : null)), []);
  if (!s) return null;
  const downloading = s.state === "downloading";
  const head =
    s.state === "available"
      ? { icon: "download" as const, title: t("updater.available.title"), sub: <Trans i18nKey="updater.available.description" values={{ version: s.update.version }} components={{ strong: <strong /> }} /> }
      : s.state === "downloading"
        ? { icon: "download" as const, title: t("updater.downloading.title"), sub: t("updater.downloading.subtitle", { version: s.update.version }) }
        : s.state === "downloaded"
          ? { icon: "check" as const, title: t("updater.downloaded.title"), sub: t("updater.downloaded.description", { version: s.update.version }) }
          : { icon: "refresh" as const, title: t("updater.error.title"), sub: t("updater.error.description") };
  const actions = downloading ? undefined : s.state === "available" ? (
    <>
      <Button kind="secondary" onClick={close}>
        {t("updater.later")}
      </Button>
      <Button icon="download" onClick={() => install(s.update)}>
        {t("updater.update")}
      </Button>
    </>
  ) : s.state === "downloaded" ? (
    <>
      {s.path && (
        <Button kind="secondary" icon="folder" onClick={() => revealItem(s.path!).catch(() => {})}>
          {t("updater.showInFolder")}
        </Button>
      )}
      <Button onClick={close}>{t("updater.close")}</Button>
    </>
  ) : (
    <>
      <Button kind="secondary" onClick={close}>
        {t("updater.close")}
      </Button>
      <Button icon="refresh" onClick={() => install(s.update)}>
        {t("updater.retry")}
      </Button>
    </>
  );
  const progress = downloading ? progressText(s.downloaded, s.total) : null;
  return (
    <Dialog title={head.title} onClose={close} closable={!downloading} actions={actions}>
      <div className="update-head" data-testid="update-dialog" data-state={s.state}>
        <Icon name={head.icon} />
        <p>{head.sub}</p>
      </div>
      {s.state === "available" &&
        (s.update.body ? <ReleaseNotes body={s.update.body} /> : <p className="update-muted">{t("updater.noNotes")}</p>)}
      {progress && (
        <div className="update-progress">
          <Meter value={progress.value} label={t("updater.downloading.title")} active />
          <span data-testid="update-progress">{progress.text}</span>
        </div>
      )}
      {s.state === "error" && <pre className="update-error">{s.message}</pre>}
    </Dialog>
  );
}
