// The editor: header, page strip, canvas area and side panel.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useLurafeStore } from "../../state/store";
import { CanvasView } from "./canvas/CanvasView";
import { OutlineHintCard, TextBoxHintCard } from "./canvas/cards";
import { LetteringPanel } from "./lettering/LetteringPanel";
import { AllLinesCard, AutomaticLinesOffCard, DropMarks, LinePanel, MasksCard, NotFinishedCard, PageStatusCard } from "./lines/cards";
import { PageCard, RetouchCard, RunNoticeCard, WorkingCard } from "./runs/cards";
import { EditorHeader } from "./EditorHeader";
import { PageArrows } from "./PageArrows";
import { PageStrip } from "./PageStrip";
import { ProjectTab } from "./ProjectTab";
import { ToolBar, TouchUpBar, TouchUpCard } from "./ToolBar";
import { useEditorEffects } from "./frame";
import { useEditorKeys } from "./shortcuts";
import { useEditorView, type CardProps, type EditorView } from "./view";
import "./editor.css";

export type SideTab = "lines" | "project";

/** The cards of the Lines tab that show, in their order: which slot holds what for the view. */
export function lineSlots(view: EditorView, selected: readonly string[], wide: boolean) {
  const blocked = !!view.summary?.blocked;
  const chosen = view.lines.filter((l) => selected.includes(l.id));
  let selection: "lettering" | "line" | "status" | null = null;
  if (chosen.length > 1 && (view.settled || blocked)) selection = "lettering";
  else if (chosen.length === 1) selection = "line";
  else if (!(view.settled && view.lines.length > 0)) selection = "status";
  const statusToo = chosen.length > 0 && blocked && !view.settled && selection !== "status";
  return { pagesHint: wide, pageCards: !blocked, settledCards: view.settled, selection, statusToo, chosen };
}

function PagesHint() {
  const { t } = useTranslation();
  return (
    <section className="ed-card" data-testid="pages-hint">
      <h3>{t("lurafe.editor.pagesTitle")}</h3>
      <p>{t("lurafe.editor.pagesHint")}</p>
    </section>
  );
}

function LinesTab({ view }: CardProps) {
  const selected = useLurafeStore((s) => s.selectedLayers);
  const wide = useLurafeStore((s) => s.pageListWide);
  const slots = lineSlots(view, selected, wide);
  return (
    <div className="ed-cards" data-testid="lines-tab">
      {slots.pagesHint && <PagesHint />}
      <RunNoticeCard view={view} />
      {slots.pageCards && (
        <>
          <PageCard view={view} />
          <RetouchCard view={view} />
        </>
      )}
      <WorkingCard view={view} />
      <OutlineHintCard view={view} />
      <MasksCard view={view} />
      <TouchUpCard view={view} />
      <TextBoxHintCard view={view} />
      {slots.settledCards && (
        <>
          <AutomaticLinesOffCard view={view} />
          <NotFinishedCard view={view} />
        </>
      )}
      {slots.selection === "lettering" && <LetteringPanel view={view} lines={slots.chosen} />}
      {slots.selection === "line" && <LinePanel view={view} />}
      {(slots.selection === "status" || slots.statusToo) && <PageStatusCard view={view} />}
      <AllLinesCard view={view} />
    </div>
  );
}

function SidePanel({ view, tab, onTab }: CardProps & { tab: SideTab; onTab(tab: SideTab): void }) {
  const { t } = useTranslation();
  const tabs: [SideTab, string][] = [
    ["lines", `${t("lurafe.editor.tab_lines")} ${view.lines.length}`],
    ["project", t("lurafe.editor.tab_project")],
  ];
  return (
    <aside className="ed-side" data-testid="side-panel">
      <div role="tablist" aria-label={t("lurafe.editor.panel")} className="ed-tabs">
        {tabs.map(([id, label]) => (
          <button key={id} type="button" role="tab" id={`ed-tab-${id}`} aria-selected={tab === id} aria-controls={`ed-tabpanel-${id}`} onClick={() => onTab(id)}>
            {label}
          </button>
        ))}
      </div>
      <div role="tabpanel" id={`ed-tabpanel-${tab}`} aria-labelledby={`ed-tab-${tab}`} className="ed-side-scroll">
        {tab === "lines" ? <LinesTab view={view} /> : <ProjectTab view={view} />}
      </div>
    </aside>
  );
}

function Editor({ view }: CardProps) {
  const [tab, setTab] = useState<SideTab>("lines");
  useEditorEffects(view, () => setTab("lines"));
  useEditorKeys(view);
  return (
    <div className="editor" data-testid="editor">
      <EditorHeader view={view} />
      <div className="ed-body">
        <PageStrip view={view} />
        <main className="ed-canvas-area" data-testid="canvas-area">
          <CanvasView view={view} />
          <DropMarks view={view} />
          <PageArrows view={view} />
          {view.toolsAllowed && (
            <div className="ed-tools">
              <ToolBar view={view} />
              <TouchUpBar view={view} />
            </div>
          )}
        </main>
        <SidePanel view={view} tab={tab} onTab={setTab} />
      </div>
    </div>
  );
}

export function EditorScreen() {
  const view = useEditorView();
  if (!view) return null;
  return <Editor view={view} />;
}
