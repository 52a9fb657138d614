// The root: the start-up gate, sign-in, and the screen for the store's view.
import { QueryClientProvider } from "@tanstack/react-query";
import { Component, useEffect, useState, type ReactNode } from "react";
import { I18nextProvider, useTranslation } from "react-i18next";
import { Toaster } from "sonner";
import messages from "../i18n/messages";
import { stageDrop } from "../import/stage";
import { Button, Icon, Logo } from "../kit/kit";
import { startFeed } from "../state/feed";
import { accountKey, queryClient, refreshAccountOnFocus, useAccount, useProject } from "../state/queries";
import { receiveError, useLurafeStore, type View } from "../state/store";
import { isDecorated, isMac, windowOp } from "../shell";
import { ImportScreen } from "../screens/import/ImportScreen";
import { ProjectPage } from "../screens/project/ProjectPage";
import { EditorScreen } from "../screens/editor/EditorScreen";
import { ExportPanel } from "../export/ExportMenu";
import { NavRail } from "../models/NavRail";
import { Shelf } from "../screens/shelf/Shelf";
import { GlossaryScreen } from "../screens/glossary/GlossaryScreen";
import { ContextCard } from "../screens/projectSettings/ContextCard";
import { ProjectSettings } from "../screens/projectSettings/ProjectSettings";
import { Settings } from "../screens/settings/Settings";
import { startTheme } from "../theme";
import { UpdateDialog } from "../updates/UpdateDialog";
import { SignIn } from "./SignIn";
import { StartScreen } from "./StartScreen";

export const SLOW_AFTER_MS = 8000;

/** Cancels the browser's page zoom (Control with the wheel) before any other handler runs. */
export function blockPageZoom(target: Window = window): () => void {
  const onWheel = (e: WheelEvent) => {
    if (e.ctrlKey) e.preventDefault();
  };
  target.addEventListener("wheel", onWheel, { capture: true, passive: false });
  return () => target.removeEventListener("wheel", onWheel, { capture: true });
}

/** Keeps the document's language attribute on the interface language. */
export function useDocumentLanguage() {
  useEffect(() => {
    const set = (lng: string) => document.documentElement.setAttribute("lang", lng);
    set(messages.language);
    messages.on("languageChanged", set);
    return () => messages.off("languageChanged", set);
  }, []);
}

/** The page-wide error page. Its texts follow the interface language like every screen's. */
export function FatalPage({ error, onRetry }: { error: Error; onRetry(): void }) {
  const { t } = useTranslation();
  return (
    <main className="fatal" role="alert" data-testid="fatal">
      <div className="fatal-box">
        <h1>{t("errors.fatalTitle")}</h1>
        <pre>{error.message}</pre>
        <Button onClick={onRetry}>{t("errors.tryAgain")}</Button>
      </div>
    </main>
  );
}

export class ErrorBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };
  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }
  render() {
    if (!this.state.error) return this.props.children;
    // Outside the providers: the message instance is handed over here.
    return (
      <I18nextProvider i18n={messages}>
        <FatalPage error={this.state.error} onRetry={() => this.setState({ error: null })} />
      </I18nextProvider>
    );
  }
}

const carriesFiles = (e: DragEvent) => !!e.dataTransfer && Array.from(e.dataTransfer.types).includes("Files");

/**
 * Files dragged onto the window where no screen takes them: the browser's own handling (opening the
 * file in place of the interface) is cancelled. Dragged text keeps its default.
 */
export function refuseFileDrops(target: Window = window): () => void {
  // Cancelling the drag-over makes the drop an event of the page, and cancelling that keeps the
  // browser from opening the file. The screens that take drops listen beside this.
  const refuse = (e: DragEvent) => {
    if (carriesFiles(e)) e.preventDefault();
  };
  target.addEventListener("dragover", refuse);
  target.addEventListener("drop", refuse);
  return () => {
    target.removeEventListener("dragover", refuse);
    target.removeEventListener("drop", refuse);
  };
}

function StartupGate({ children }: { children: ReactNode }) {
  const [subscribed, setSubscribed] = useState(false);
  const initialized = useLurafeStore((s) => s.initialized);
  useEffect(() => {
    const feed = startFeed(() => setSubscribed(true));
    return () => feed.stop();
  }, []);
  if (!subscribed || !initialized) {
    return (
      <>
        <header className="titlebar titlebar-empty" />
        <StartScreen step="starting" />
      </>
    );
  }
  return (
    <>
      {children}
      <UpdateDialog />
    </>
  );
}

/** The toast view, its labels in the interface language. */
function Toasts() {
  const { t } = useTranslation();
  return (
    <Toaster
      position="bottom-right"
      closeButton
      containerAriaLabel={t("window.notifications")}
      toastOptions={{ closeButton: true, closeButtonAriaLabel: t("updater.close") }}
    />
  );
}

export function Providers({ children }: { children: ReactNode }) {
  const [mounted, setMounted] = useState(false);
  useDocumentLanguage();
  useEffect(() => {
    setMounted(true);
    const unblock = blockPageZoom();
    const unwatch = refreshAccountOnFocus();
    const unfollow = startTheme();
    const undrop = refuseFileDrops();
    return () => {
      unblock();
      unwatch();
      unfollow();
      undrop();
    };
  }, []);
  return (
    <QueryClientProvider client={queryClient}>
      <I18nextProvider i18n={messages}>
        {mounted && <StartupGate>{children}</StartupGate>}
        <Toasts />
      </I18nextProvider>
    </QueryClientProvider>
  );
}

export function TitleBar() {
  const { t } = useTranslation();
  const [buttons, setButtons] = useState(false);
  useEffect(() => {
    if (isMac()) return;
    // With the system's frame (Linux) the window has its own buttons and edges.
    isDecorated().then(
      (decorated) => setButtons(!decorated),
      () => {},
    );
  }, []);
  return (
    <header className="titlebar" data-testid="titlebar">
      <Logo size={16} />
      {buttons && (
        <div className="titlebar-buttons">
          <button type="button" aria-label={t("window.minimize")} onClick={() => windowOp("minimize")}>
            –
          </button>
          <button type="button" aria-label={t("window.maximize")} onClick={() => windowOp("toggle_maximize")}>
            □
          </button>
          <button type="button" className="titlebar-close" aria-label={t("window.close")} onClick={() => windowOp("close")}>
            <Icon name="x" size={14} />
          </button>
        </div>
      )}
    </header>
  );
}

function Screen({ view, projectOpen }: { view: View; projectOpen: boolean }) {
  if (view === "settings") return <Settings />;
  if (view === "glossary") return <GlossaryScreen />;
  if (view === "projectSettings" && projectOpen) return <ProjectSettings />;
  if (view === "import") return <ImportScreen />;
  if (view === "project" && projectOpen) return <ProjectPage side={<ContextCard />} />;
  return <Shelf />;
}

function DropOverlay() {
  const { t } = useTranslation();
  return (
    <div className="drop-overlay" data-testid="drop-overlay">
      <div className="drop-frame">
        <Icon name="upload" size={40} />
        <p>{t("lurafe.import.dropHere")}</p>
      </div>
    </div>
  );
}

function useDrop(enabled: boolean) {
  const [over, setOver] = useState(false);
  useEffect(() => {
    if (!enabled) {
      setOver(false);
      return;
    }
    const show = (e: DragEvent) => {
      e.preventDefault();
      setOver(true);
    };
    const hide = (e: DragEvent) => {
      if (e.relatedTarget === null) setOver(false);
    };
    const drop = (e: DragEvent) => {
      e.preventDefault();
      setOver(false);
      stageDrop(e.dataTransfer).then(
        (paths) => {
          if (!paths.length) return;
          const s = useLurafeStore.getState();
          s.setDroppedPaths(paths);
          s.setView("import");
        },
        (e: unknown) => receiveError(e instanceof Error ? e.message : String(e)),
      );
    };
    window.addEventListener("dragenter", show);
    window.addEventListener("dragover", show);
    window.addEventListener("dragleave", hide);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragenter", show);
      window.removeEventListener("dragover", show);
      window.removeEventListener("dragleave", hide);
      window.removeEventListener("drop", drop);
    };
  }, [enabled]);
  return over;
}

export type Decision =
  | { show: "start"; step: "signingIn" | "opening" }
  | { show: "editor" }
  | { show: "app" }
  | { show: "signIn" };

/** What the root shows, in its order of decision. */
export function decide(a: { accountLoaded: boolean; signedIn: boolean | undefined; offline: boolean; projectAnswered: boolean; projectOpen: boolean; view: View }): Decision {
  const waiting = !a.accountLoaded && !a.offline;
  if (waiting) return { show: "start", step: "signingIn" };
  if (!a.projectAnswered) return { show: "start", step: "opening" };
  const signedIn = a.accountLoaded ? !!a.signedIn : a.offline;
  if (!signedIn) return { show: "signIn" };
  if (a.view === "editor" && a.projectOpen) return { show: "editor" };
  return { show: "app" };
}

export function LurafeApp() {
  const account = useAccount();
  const project = useProject();
  const view = useLurafeStore((s) => s.view);
  const offline = useLurafeStore((s) => s.offline);
  const [slow, setSlow] = useState(false);
  const [retry, setRetry] = useState(0);
  const decision = decide({
    accountLoaded: account.data !== undefined,
    signedIn: account.data?.signed_in,
    offline,
    projectAnswered: project.data !== undefined,
    projectOpen: !!project.data,
    view,
  });
  const waitingForAccount = account.data === undefined && !offline;
  useEffect(() => {
    setSlow(false);
    if (!waitingForAccount) return;
    const timer = setTimeout(() => setSlow(true), SLOW_AFTER_MS);
    return () => clearTimeout(timer);
  }, [waitingForAccount, retry]);
  const dropping = useDrop(decision.show === "app" && (view === "home" || view === "import"));
  const onRetry = () => {
    setRetry((n) => n + 1);
    void queryClient.cancelQueries({ queryKey: accountKey }).then(() => queryClient.refetchQueries({ queryKey: accountKey }));
  };
  if (decision.show === "start") {
    return (
      <>
        <TitleBar />
        <StartScreen step={decision.step} slow={decision.step === "signingIn" && slow} onRetry={onRetry} onOffline={() => useLurafeStore.setState({ offline: true })} />
      </>
    );
  }
  if (decision.show === "signIn") {
    return (
      <>
        <TitleBar />
        <SignIn />
      </>
    );
  }
  if (decision.show === "editor") {
    return (
      <>
        <TitleBar />
        <EditorScreen />
        <ExportPanel />
      </>
    );
  }
  return (
    <>
      <TitleBar />
      <div className="app-row">
        <NavRail />
        <Screen view={view} projectOpen={!!project.data} />
      </div>
      <ExportPanel />
      {dropping && <DropOverlay />}
    </>
  );
}

export function Root() {
  return (
    <ErrorBoundary>
      <Providers>
        <LurafeApp />
      </Providers>
    </ErrorBoundary>
  );
}
