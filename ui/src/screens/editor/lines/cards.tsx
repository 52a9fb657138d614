// The side panel's line cards: masks, automatic lines off, unfinished lines, the page status, the line
// panel and the list of every line on the page.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Icon, Tag } from "../../../kit/kit";
import { beginLineDrag, dropLine, endLineDrag, setDragOver, useLineDrag } from "../../../script/marks";
import { noTextFound } from "../../../state/pages";
import { useLurafeStore } from "../../../state/store";
import type { CardProps, TextLayer } from "../view";
import { clearMasks, deleteLines, finishPage, setLinesUsed } from "./actions";
import { hasTranslation, isDeletable, isSoundEffect, isUsed, jobIncludes, lineTag, maskCount } from "./kinds";
import "./lines.css";

export { LinePanel } from "./LinePanel";
export { DropMarks } from "./DropMarks";

function Card({ label, testid, alert, children }: { label: string; testid: string; alert?: boolean; children: React.ReactNode }) {
  return (
    <section className={alert ? "ln-card ln-card-alert" : "ln-card"} aria-label={label} data-testid={testid}>
      {children}
    </section>
  );
}

export function MasksCard({ view }: CardProps) {
  const { t } = useTranslation();
  const tool = useLurafeStore((s) => s.tool);
  const [clearing, setClearing] = useState(false);
  const page = view.page;
  const count = maskCount(page);
  if (!page || (count === 0 && tool !== "mask") || jobIncludes(view.running, page.id)) return null;
  const title = t("lurafe.editor.masksTitle", { page: view.pageNumber, count });
  return (
    <Card label={title} testid="masks-card">
      <h3 className="lk-label">{title}</h3>
      <p>{t("lurafe.editor.maskToolHint")}</p>
      {count > 0 && <p className="lk-hint">{t("lurafe.editor.masksHint")}</p>}
      {count > 0 && (
        <div>
          <Button
            kind="danger"
            height={36}
            disabled={clearing}
            onClick={() => {
              setClearing(true);
              void clearMasks(page.id).finally(() => setClearing(false));
            }}
          >
            {t("lurafe.editor.clearMasks")}
          </Button>
        </div>
      )}
    </Card>
  );
}

export function AutomaticLinesOffCard({ view }: CardProps) {
  const { t } = useTranslation();
  const tool = useLurafeStore((s) => s.tool);
  const page = view.page;
  const { lines } = view;
  if (!page || !view.settled || lines.length === 0 || lines.some(isUsed) || tool === "outline" || jobIncludes(view.running, page.id)) return null;
  const title = t("lurafe.editor.linesOff");
  return (
    <Card label={title} testid="lines-off-card">
      <h3 className="lk-label">{title}</h3>
      <p>{t("lurafe.editor.linesOffHint", { count: lines.length })}</p>
      <div className="ln-buttons">
        <Button
          kind="secondary"
          height={36}
          disabled={view.running !== null}
          onClick={() =>
            void setLinesUsed(
              page.id,
              lines.map((l) => l.id),
              lines,
              true,
            )
          }
        >
          {t("lurafe.editor.allOn")}
        </Button>
        <Button kind="secondary" height={36} onClick={() => useLurafeStore.getState().setTool("outline")}>
          {t("lurafe.editor.outlineTextButton")}
        </Button>
      </div>
    </Card>
  );
}

/** Some used line that is not a sound effect has a translation but was never lettered. */
export const hasUnletteredLine = (lines: readonly TextLayer[]) =>
  lines.some((l) => isUsed(l) && !isSoundEffect(l) && hasTranslation(l) && l.typography == null);

export function NotFinishedCard({ view }: CardProps) {
  const { t } = useTranslation();
  const page = view.page;
  if (!page || !view.settled || !hasUnletteredLine(view.lines) || jobIncludes(view.running, page.id)) return null;
  const title = t("lurafe.editor.unlettered");
  return (
    <Card label={title} testid="not-finished-card">
      <h3 className="lk-label">{title}</h3>
      <p>{t("lurafe.editor.unletteredHint")}</p>
      <div>
        <Button height={36} disabled={view.running !== null} onClick={() => void finishPage(page.id)}>
          {t("lurafe.editor.finishPage")}
        </Button>
      </div>
    </Card>
  );
}

/** Which status a page not translated shows, the first that applies; none when none does. */
export function pageStatus(s: NonNullable<CardProps["view"]["summary"]>): "noText" | "deleted" | "blocked" | "blockedUsed" | "unfinished" | null {
  if (s.translated) return null;
  if (noTextFound(s) && !s.lines_deleted) return "noText";
  if (s.lines_deleted) return "deleted";
  if (s.blocked) return s.blocked_refunded ? "blocked" : "blockedUsed";
  if (s.detected) return "unfinished";
  return null;
}

export function PageStatusCard({ view }: CardProps) {
  const { t } = useTranslation();
  const s = view.summary;
  const status = s && !jobIncludes(view.running, s.id) ? pageStatus(s) : null;
  if (!status) return null;
  const [title, hint] =
    status === "noText"
      ? ["lurafe.editor.noText", "lurafe.editor.noTextHint"]
      : status === "deleted"
        ? ["lurafe.editor.linesDeleted", "lurafe.editor.linesDeletedHint"]
        : status === "blocked"
          ? ["lurafe.editor.blocked", "lurafe.editor.blockedHint"]
          : status === "blockedUsed"
            ? ["lurafe.editor.blocked", "lurafe.editor.blockedUsedHint"]
            : ["lurafe.editor.unfinished", "lurafe.editor.unfinishedHint"];
  return (
    <Card label={t(title)} testid="page-status-card">
      <h3 className="lk-label">{t(title)}</h3>
      <p>{t(hint)}</p>
      {status === "noText" && (
        <div>
          <Button kind="secondary" height={36} onClick={() => useLurafeStore.getState().setTool("outline")}>
            {t("lurafe.editor.outlineTextButton")}
          </Button>
        </div>
      )}
    </Card>
  );
}

function LineRow({ view, line, number, first }: { view: CardProps["view"]; line: TextLayer; number: number; first: boolean }) {
  const { t } = useTranslation();
  const page = view.page!.id;
  const running = view.running !== null;
  const editable = view.settled || !!view.summary?.blocked;
  const over = useLineDrag((s) => (s.dragging ? s.over === line.id : false));
  const used = isUsed(line);
  const tag = lineTag(line);
  const translation = line.content.translation?.text ?? "";
  const source = line.content.source?.text ?? "";
  const draggable = view.settled && !running;
  const classes = ["ln-row", first ? "ln-row-on" : "", over ? "ln-row-over" : "", used ? "" : "ln-row-off"].filter(Boolean).join(" ");
  return (
    <li
      className={classes}
      data-testid="line-row"
      data-line={number}
      draggable={draggable}
      onDragStart={(e) => beginLineDrag(e, { kind: "line", layer: line.id, number })}
      onDragEnd={endLineDrag}
      onDragOver={(e) => {
        if (!useLineDrag.getState().dragging) return;
        e.preventDefault();
        setDragOver(line.id);
      }}
      onDrop={(e) => {
        e.preventDefault();
        void dropLine(page, line.id);
      }}
      onPointerEnter={() => useLurafeStore.setState({ hoveredLayer: line.id })}
      onPointerLeave={() => {
        if (useLurafeStore.getState().hoveredLayer === line.id) useLurafeStore.setState({ hoveredLayer: null });
      }}
    >
      <input
        type="checkbox"
        className="ln-use"
        aria-label={t("lurafe.editor.useLineN", { line: number })}
        checked={used}
        disabled={running || !editable}
        onChange={(e) => void setLinesUsed(page, [line.id], view.lines, e.target.checked)}
      />
      <button type="button" className="ln-row-main" aria-current={first ? "true" : undefined} onClick={() => useLurafeStore.getState().selectLayers([line.id])}>
        <span className="ln-number">{number}</span>
        <span className="ln-texts">
          {source && <span className="ln-source font-jp">{source}</span>}
          {!used ? (
            <em className="ln-translation">{t("lurafe.editor.lineOff")}</em>
          ) : isSoundEffect(line) && !translation ? (
            <span className="ln-translation ln-kept">{t("lurafe.editor.kept")}</span>
          ) : (
            <span className="ln-translation">{translation}</span>
          )}
        </span>
      </button>
      <span className="ln-tags">
        {tag && <Tag>{tag === "sfx" ? "SFX" : tag === "typed" ? t("lurafe.textBox.tag") : t("lurafe.editor.manual")}</Tag>}
        {line.to_retouch && <Tag signal>{t("lurafe.editor.toRetouch")}</Tag>}
      </span>
      {isDeletable(line, view.summary) && (
        <Button
          kind="ghost"
          height={32}
          className="ln-trash"
          aria-label={t("lurafe.editor.deleteLineN", { line: number })}
          title={t("lurafe.editor.deleteLine")}
          disabled={running}
          onClick={() => void deleteLines(page, [line.id], view.lines)}
        >
          <Icon name="trash" size={16} />
        </Button>
      )}
    </li>
  );
}

export function AllLinesCard({ view }: CardProps) {
  const { t } = useTranslation();
  const selected = useLurafeStore((s) => s.selectedLayers);
  const page = view.page;
  const { lines } = view;
  const used = lines.filter(isUsed).length;
  const editable = view.settled || !!view.summary?.blocked;
  const firstSelected = selected.find((id) => lines.some((l) => l.id === id)) ?? null;
  const title = t("lurafe.editor.allLines");
  return (
    <section className="ln-all" aria-label={title} data-testid="all-lines">
      <header className="ln-all-head">
        <h3 className="lk-label">{title}</h3>
        {page && lines.length > 0 && editable && (
          <span className="ln-all-used">
            <span>{t("lurafe.editor.usedCount", { used, count: lines.length })}</span>
            <Button
              kind="secondary"
              height={32}
              disabled={view.running !== null}
              onClick={() =>
                void setLinesUsed(
                  page.id,
                  lines.map((l) => l.id),
                  lines,
                  used === 0,
                )
              }
            >
              {used === 0 ? t("lurafe.editor.allOn") : t("lurafe.editor.allOff")}
            </Button>
          </span>
        )}
      </header>
      {!page || lines.length === 0 ? (
        <p className="lk-hint">{t("lurafe.editor.noLines")}</p>
      ) : (
        <ol className="ln-list">
          {lines.map((l, i) => (
            <LineRow key={l.id} view={view} line={l} number={i + 1} first={l.id === firstSelected} />
          ))}
        </ol>
      )}
    </section>
  );
}
