// The editor's card of a page lettered from a script: where its lines came from, the order to check,
// and the lines no box took yet, to drag onto boxes; and the numbered boxes over the canvas.
import { useState } from "react";
import { Trans, useTranslation } from "react-i18next";
import { commands } from "../bindings/commands";
import type { PageSummary } from "../bindings/types.gen";
import { Button, Icon, Tag } from "../kit/kit";
import { failed, starting } from "../state/notices";
import { pageKey, pagesKey, projectKey, refresh } from "../state/queries";
import { beginLineDrag, endLineDrag, type BoxMark } from "./marks";
import "./script.css";

type ScriptPage = Pick<PageSummary, "id" | "script" | "check_order" | "not_placed" | "over_price" | "over_what">;

/** The script card stands in for the page card on a lettered page not itself priced over the allowance. */
export const showsScriptCard = (p: ScriptPage) => p.script != null && !(p.over_price != null && p.over_what === "page");

/** Confirms the page's order: its notice goes first, a failure becomes its notice. */
export async function confirmOrder(page: string): Promise<void> {
  starting(page);
  try {
    await commands.orderIsRight(page);
  } catch (e) {
    failed({ action: "orderRight", page })(e);
  }
  await refresh(projectKey, pagesKey, pageKey).catch(() => undefined);
}

export function ScriptCard({ page, running }: { page: ScriptPage; running: boolean }) {
  const { t } = useTranslation();
  const [confirming, setConfirming] = useState(false);
  if (!page.script) return null;
  const left = page.not_placed;
  const title = t("lurafe.pageCard.title");
  return (
    <section className="sc-card" aria-label={title} data-testid="script-card">
      <div className="sc-card-head">
        <span className="lk-label">{title}</span>
        <Tag>{t("lurafe.script.fromScript")}</Tag>
      </div>
      <p className="sc-from">
        <Trans i18nKey="lurafe.script.letteredFrom" values={{ file: page.script.file, day: page.script.day }} components={[<strong key="file" />]} />
      </p>
      {page.check_order && (
        <div role="status" className="sc-box">
          <span className="lk-label">{t("lurafe.script.checkOrder")}</span>
          <p>{t("lurafe.script.checkOrderHint", { lines: page.check_order.lines, boxes: page.check_order.boxes })}</p>
          <p>{t("lurafe.script.swapHint")}</p>
          <div>
            <Button
              kind="secondary"
              height={36}
              disabled={running || confirming}
              onClick={() => {
                setConfirming(true);
                void confirmOrder(page.id).finally(() => setConfirming(false));
              }}
            >
              {t("lurafe.script.orderRight")}
            </Button>
          </div>
        </div>
      )}
      {left.length > 0 && (
        <div className="sc-box">
          <span className="lk-label">{t("lurafe.script.notPlaced", { count: left.length })}</span>
          <ul className="sc-left">
            {left.map((line, index) => (
              <li
                key={index}
                draggable={!running}
                aria-disabled={running || undefined}
                onDragStart={(e) => beginLineDrag(e, { kind: "left", index, text: line.text })}
                onDragEnd={endLineDrag}
              >
                <Icon name="grip" size={14} />
                <span className="sc-text">{line.text}</span>
                {line.sfx && <span className="sc-sfx">SFX</span>}
              </li>
            ))}
          </ul>
          <p className="lk-hint">{left.length === 1 ? t("lurafe.script.dragHintOne") : t("lurafe.script.dragHint")}</p>
        </div>
      )}
    </section>
  );
}

/** The numbered boxes, drawn over the page at the places `boxMarks` gives. */
export function ScriptBoxes({ marks }: { marks: readonly BoxMark[] }) {
  const { t } = useTranslation();
  return (
    <div className="sc-boxes" aria-hidden="true">
      {marks.map((m) => {
        const key = `${m.kind}-${m.id}`;
        if (m.kind === "dragged" || m.kind === "over") {
          const { x, y, width, height } = m.rect;
          return <div key={key} className={m.kind === "dragged" ? "sc-dragged" : "sc-over"} style={{ left: x, top: y, width, height }} />;
        }
        if (m.kind === "swap")
          return (
            <span key={key} className="sc-swap" style={{ left: m.x, top: m.y }}>
              {t("lurafe.script.swapWith", { line: m.line })}
            </span>
          );
        return (
          <span key={key} className="sc-number" style={{ left: m.x, top: m.y }}>
            {m.line}
          </span>
        );
      })}
    </div>
  );
}
