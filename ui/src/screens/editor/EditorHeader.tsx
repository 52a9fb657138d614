// The editor's header: back to the project, the page number, undo and redo, the View switch, the
// edition switch, read again, the zoom and the export menu. It turns compact when its content does not
// fit, and normal again once it is as wide as the widest content it saw.
import { useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { keyLabel, useKeys } from "../../editor/keys";
import { ExportMenu } from "../../export/ExportMenu";
import { Button, Choice, Icon } from "../../kit/kit";
import { useLurafeStore } from "../../state/store";
import { EditionSwitch } from "../project/editions";
import { ReadAgainButton } from "./runs/cards";
import { undoRedo } from "./frame";
import type { CardProps } from "./view";

export const MIN_ZOOM_BUTTON = 0.1;
export const MAX_ZOOM_BUTTON = 8;
export const ZOOM_STEP = 1.25;

/** The zoom the header's buttons ask for. */
export const zoomOut = (zoom: number) => Math.max(MIN_ZOOM_BUTTON, zoom / ZOOM_STEP);
export const zoomIn = (zoom: number) => Math.min(MAX_ZOOM_BUTTON, zoom * ZOOM_STEP);
/** The zoom as the header shows it: zoom ÷ devicePixelRatio × 100, whole. */
export const zoomPercent = (zoom: number, ratio: number) => `${Math.round((zoom / (ratio || 1)) * 100)}%`;

/**
 * The compact rule: compact once the content is wider than the header (more than 1 px), remembering
 * the widest content seen; normal again only when the header is at least that wide.
 */
export function nextCompact(state: { compact: boolean; widest: number }, scrollWidth: number, clientWidth: number): { compact: boolean; widest: number } {
  if (scrollWidth > clientWidth + 1) return { compact: true, widest: Math.max(state.widest, scrollWidth) };
  if (state.compact && clientWidth >= state.widest) return { compact: false, widest: state.widest };
  return state;
}

function useCompact() {
  const ref = useRef<HTMLElement>(null);
  const state = useRef({ compact: false, widest: 0 });
  const [compact, setCompact] = useState(false);
  const check = useRef(() => {
    const el = ref.current;
    if (!el) return;
    const next = nextCompact(state.current, el.scrollWidth, el.clientWidth);
    state.current = next;
    setCompact(next.compact);
  });
  // Content can change with every render; the size with every resize of the header or its parts.
  useLayoutEffect(() => check.current());
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => check.current());
    observer.observe(el);
    for (const child of Array.from(el.children)) observer.observe(child);
    return () => observer.disconnect();
  }, []);
  return { ref, compact };
}

export function EditorHeader({ view }: CardProps) {
  const { t } = useTranslation();
  const keys = useKeys((s) => s.keys);
  const showOriginal = useLurafeStore((s) => s.showOriginal);
  const zoom = useLurafeStore((s) => s.camera.zoom);
  const { ref, compact } = useCompact();
  const running = view.running !== null;
  const { project } = view;
  const ratio = typeof window === "undefined" ? 1 : window.devicePixelRatio || 1;
  return (
    <header ref={ref} className={compact ? "ed-header ed-compact" : "ed-header"} data-testid="editor-header" data-compact={compact ? "" : undefined}>
      <div className="ed-header-start">
        <Button kind="ghost" height={40} className="ed-back" onClick={() => useLurafeStore.getState().setView("project")}>
          <Icon name="back" />
          <span className="ed-project-name font-jp">{project.name}</span>
        </Button>
        <span className="ed-page-number" data-testid="page-number">
          {t("lurafe.editor.page", { page: view.pageNumber })}
          {" / "}
          {view.pages.length}
        </span>
        <Button
          kind="ghost"
          height={40}
          aria-label={t("lurafe.editor.undo")}
          title={t("lurafe.editor.undoKey", { key: keyLabel(keys.undo) })}
          disabled={!project.can_undo || running}
          onClick={() => void undoRedo("undo")}
        >
          <Icon name="undo" />
        </Button>
        <Button
          kind="ghost"
          height={40}
          aria-label={t("lurafe.editor.redo")}
          title={t("lurafe.editor.redoKey", { key: keyLabel(keys.redo) })}
          disabled={!project.can_redo || running}
          onClick={() => void undoRedo("redo")}
        >
          <Icon name="redo" />
        </Button>
      </div>
      <div className="ed-header-centre">
        <Choice
          name={t("lurafe.editor.view")}
          className="ed-view"
          value={showOriginal ? "original" : "translated"}
          options={[
            { value: "original", label: t("lurafe.editor.original") },
            { value: "translated", label: t("lurafe.editor.translated") },
          ]}
          onChange={(v) => useLurafeStore.setState({ showOriginal: v === "original" })}
        />
      </div>
      <div className="ed-header-end">
        <EditionSwitch compact />
        <ReadAgainButton view={view} compact={compact} />
        <div className="ed-zoom">
          <Button kind="ghost" height={40} aria-label={t("lurafe.editor.zoomOut")} title={t("lurafe.editor.zoomOut")} onClick={() => useLurafeStore.getState().requestZoom(zoomOut(zoom))}>
            <Icon name="zoomout" />
          </Button>
          <span className="ed-zoom-percent" data-testid="zoom-percent">
            {zoomPercent(zoom, ratio)}
          </span>
          <Button kind="ghost" height={40} aria-label={t("lurafe.editor.zoomIn")} title={t("lurafe.editor.zoomIn")} onClick={() => useLurafeStore.getState().requestZoom(zoomIn(zoom))}>
            <Icon name="zoomin" />
          </Button>
          <Button
            kind="ghost"
            height={40}
            aria-label={t("lurafe.editor.fit")}
            title={t("lurafe.editor.fitKey", { key: keyLabel(keys.fit) })}
            onClick={() => useLurafeStore.getState().requestCanvasFit()}
          >
            <Icon name="fit" />
          </Button>
        </div>
        <ExportMenu formats={["png", "psd", "pdf"]} page={view.page?.id ?? null} label={t("lurafe.editor.export")} />
      </div>
    </header>
  );
}
