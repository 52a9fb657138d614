// The export menu (the volume from the project page, the shown page from the editor) and the one
// panel that follows the export on every screen.
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { ExportFormat } from "../bindings/types.gen";
import { targetLabel } from "../i18n/languages";
import { Button, Menu, Meter, type ButtonKind } from "../kit/kit";
import { FailureBox } from "../models/FailureBox";
import { revealItem, useProject } from "../state/queries";
import { clearExport, exportPercent, runExport, useExportTask } from "./task";
import "./export.css";

export function ExportMenu({ formats, page = null, label, kind = "primary" }: { formats: readonly ExportFormat[]; page?: string | null; label: string; kind?: ButtonKind }) {
  const { t } = useTranslation();
  const { data: project } = useProject();
  const running = useExportTask((s) => s.task?.state === "running");
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLButtonElement>(null);
  const wide = formats.includes("slices");
  const slicesFit = project?.webtoon?.slices_fit !== false;
  const editions = project?.editions ?? [];
  return (
    <div className="ex-menu">
      <Button ref={anchor} kind={kind} icon="download" height={40} disabled={running} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {running ? t("lurafe.export.running") : label}
      </Button>
      {open && !running && (
        <Menu
          anchor={anchor}
          label={label}
          onClose={() => setOpen(false)}
          style={{ right: 0, top: "calc(100% + 6px)", width: wide ? "18rem" : "13rem" }}
          header={editions.length > 1 && project ? t("lurafe.export.edition", { edition: t(targetLabel(project.target_language)) }) : undefined}
          items={formats.map((format) => {
            const off = format === "slices" && !slicesFit;
            return {
              label: t(page === null ? `lurafe.export.${format}` : `lurafe.export.page_${format}`),
              disabled: off,
              note: off ? t("lurafe.export.slicesChanged") : undefined,
              onSelect: () => void runExport(format, page),
            };
          })}
        />
      )}
    </div>
  );
}

export function ExportPanel() {
  const { t } = useTranslation();
  const task = useExportTask((s) => s.task);
  if (!task) return null;
  const p = task.progress;
  const caption = task.state === "done" ? "lurafe.export.done" : task.state === "failed" ? "lurafe.export.failed" : "lurafe.export.running";
  return (
    <section className="ex-panel" aria-label={t("lurafe.export.title")} aria-live="polite" role={task.state === "failed" ? "alert" : "status"} data-testid="export-panel" data-state={task.state}>
      <span className="lk-label">{t(caption)}</span>
      {p && <strong className="ex-label">{p.label}</strong>}
      {task.state === "running" && p && (
        <>
          <span className="ex-count">{p.writing ? t("lurafe.export.writing") : t("lurafe.export.pages", { done: p.done, count: p.total })}</span>
          <Meter value={exportPercent(p)} height={12} active label={t("lurafe.export.running")} />
        </>
      )}
      {task.state === "done" && <span className="ex-path">{task.saved}</span>}
      {task.state === "failed" && <FailureBox error={task.error} />}
      {task.state !== "running" && (
        <div className="ex-actions">
          {task.state === "done" && (
            <Button kind="secondary" height={36} onClick={() => void revealItem(task.saved)}>
              {t("lurafe.export.reveal")}
            </Button>
          )}
          <Button kind="secondary" height={36} onClick={clearExport}>
            {t("lurafe.editor.close")}
          </Button>
        </div>
      )}
    </section>
  );
}
