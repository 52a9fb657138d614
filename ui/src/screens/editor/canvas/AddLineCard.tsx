// The card beside a box drawn with Box, read and translate: the price asked first, the two runs, the
// line added (or nothing read), a price refusal, or the failure.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../../bindings/commands";
import { Button, Meter } from "../../../kit/kit";
import { FailureBox } from "../../../models/FailureBox";
import { PriceDialog } from "../../../models/PriceDialog";
import { formatCredits } from "../../../models/price";
import { owns } from "../../../state/notices";
import { pageKey, pagesKey, refresh } from "../../../state/queries";
import { useLurafeStore, type AddingLine } from "../../../state/store";
import type { EditorView } from "../view";
import { addState, dropAdding, updateAdding, useBoxPrice } from "./adding";
import type { ScreenBox } from "./place";

export const CARD_WIDTH = 256;
/** The card goes right of the box while that leaves this much beside it and the side panel's width. */
export const CARD_GAP = 272;
export const SIDE_PANEL = 360;
export const DONE_CLOSES_MS = 2500;

const messageOf = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : String(e));

/** The card's left edge in the overlay, the box's left edge at `boxLeft` there and the overlay at `offset` in the window. */
export function cardLeft(boxLeft: number, boxWidth: number, offset: number, windowWidth: number): number {
  const right = offset + boxLeft + boxWidth;
  if (right + CARD_GAP < windowWidth - SIDE_PANEL) return boxLeft + boxWidth + (CARD_GAP - CARD_WIDTH);
  return Math.max(8, offset + boxLeft - CARD_GAP) - offset;
}

export function AddLineCard({ entry, view, box }: { entry: AddingLine; view: EditorView; box: ScreenBox }) {
  const { t } = useTranslation();
  const jobs = useLurafeStore((s) => s.jobs);
  const { model, linePrice, price } = useBoxPrice(view);
  const state = addState(entry, jobs, view.page, price);
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const cardRef = useRef<HTMLDivElement | null>(null);
  const [offset, setOffset] = useState(0);
  useEffect(() => {
    const parent = cardRef.current?.offsetParent;
    setOffset(parent ? parent.getBoundingClientRect().left : 0);
  }, [box.left]);

  const follow = state.kind === "working" ? state.follow : null;
  useEffect(() => {
    if (follow && follow.state === "running") owns(follow.id);
  }, [follow?.id]);

  const ended = state.kind === "done" || state.kind === "empty" || state.kind === "failed";
  useEffect(() => {
    if (!ended || entry.finished) return;
    updateAdding(entry.id, { finished: true });
    void refresh(pagesKey).catch(() => undefined);
  }, [ended, entry.finished, entry.id]);
  useEffect(() => {
    if (state.kind !== "done") return;
    const timer = setTimeout(() => dropAdding(entry.id), DONE_CLOSES_MS);
    return () => clearTimeout(timer);
  }, [state.kind, entry.id]);

  const running = view.running !== null;
  const page = entry.page;
  const { x, y, width, height } = entry.box;

  const add = async () => {
    setAsking(false);
    setBusy(true);
    try {
      const job = await commands.addLine(page, x, y, width, height, price);
      owns(job);
      updateAdding(entry.id, { job: String(job) });
      void refresh(pageKey).catch(() => undefined);
    } catch (e) {
      updateAdding(entry.id, { error: messageOf(e) });
    } finally {
      setBusy(false);
    }
  };
  const readPaid = async (layer: string, credits: number) => {
    setAsking(false);
    setBusy(true);
    updateAdding(entry.id, { job: undefined, error: undefined });
    try {
      const job = await commands.readLine(layer, credits);
      owns(job);
      updateAdding(entry.id, { job: String(job) });
    } catch (e) {
      updateAdding(entry.id, { error: messageOf(e) });
    } finally {
      setBusy(false);
    }
  };
  const discardPaid = async (layer: string | null) => {
    dropAdding(entry.id);
    if (!layer) return;
    try {
      await commands.deleteLayers([layer]);
      await refresh(pageKey, pagesKey);
    } catch (e) {
      updateAdding(entry.id, { error: messageOf(e) });
    }
  };

  const alert = state.kind === "failed" || state.kind === "empty";
  const style = { left: cardLeft(box.left, box.width, offset, window.innerWidth), top: box.top, width: CARD_WIDTH };
  const close = (
    <Button kind="secondary" height={36} onClick={() => dropAdding(entry.id)}>
      {t("lurafe.editor.close")}
    </Button>
  );
  let body;
  switch (state.kind) {
    case "confirm":
      body = (
        <>
          <strong>{t("lurafe.editor.addTitle")}</strong>
          <p>{t("lurafe.editor.addHint")}</p>
          <p className="lk-hint">{t("lurafe.editor.boxPrice", { price: formatCredits(price), linePrice: formatCredits(linePrice), model })}</p>
          <div className="cv-card-actions">
            <Button kind="secondary" height={36} onClick={() => dropAdding(entry.id)}>
              {t("lurafe.editor.discard")}
            </Button>
            <Button height={36} disabled={running || busy} onClick={() => setAsking(true)}>
              {t("lurafe.editor.addLine")}
            </Button>
          </div>
          {asking && (
            <PriceDialog
              title={t("lurafe.editor.addPaidDialogTitle")}
              intro={t("lurafe.editor.askBoxHint")}
              model={model}
              price={price}
              confirm={t("lurafe.editor.addLine")}
              onCancel={() => setAsking(false)}
              onConfirm={() => void add()}
            />
          )}
        </>
      );
      break;
    case "working":
      body = (
        <>
          <strong>{t("lurafe.editor.addWorking")}</strong>
          <span>{t("lurafe.editor.step", { step: state.step, count: 2, stage: t(state.step === 1 ? "lurafe.editor.addReading" : "lurafe.editor.stage_inpainting") })}</span>
          <Meter value={state.step === 1 ? 30 : 80} active label={t("lurafe.editor.addWorking")} />
        </>
      );
      break;
    case "done":
      body = (
        <>
          <strong>{t("lurafe.editor.addDone")}</strong>
          <p>{t("lurafe.editor.addDoneHint")}</p>
          <div className="cv-card-actions">{close}</div>
        </>
      );
      break;
    case "empty":
      body = (
        <>
          <strong>{t("lurafe.editor.addEmpty")}</strong>
          <p>{t("lurafe.editor.addEmptyHint")}</p>
          <div className="cv-card-actions">{close}</div>
        </>
      );
      break;
    case "paid": {
      const { credits, line } = state;
      body = (
        <>
          <strong>{t("lurafe.price.boxNeeds", { credits: formatCredits(credits) })}</strong>
          <p>{t("lurafe.editor.addPaidHint", { price: formatCredits(price), credits: formatCredits(credits) })}</p>
          <div className="cv-card-actions">
            <Button kind="secondary" height={36} onClick={() => void discardPaid(line?.id ?? null)}>
              {t("lurafe.editor.discard")}
            </Button>
            <Button height={36} disabled={running || busy || !line} onClick={() => setAsking(true)}>
              {t("lurafe.editor.addLine")}
            </Button>
          </div>
          {asking && line && (
            <PriceDialog
              title={t("lurafe.price.boxNeeds", { credits: formatCredits(credits) })}
              intro={t("lurafe.price.boxOver", { price: formatCredits(price), model })}
              model={model}
              costLabel={t("lurafe.price.rowThisBox")}
              price={credits}
              confirm={t("lurafe.editor.addLine")}
              onCancel={() => setAsking(false)}
              onConfirm={() => void readPaid(line.id, credits)}
            />
          )}
        </>
      );
      break;
    }
    case "failed":
      body = (
        <>
          <strong>{t("lurafe.editor.addFailed")}</strong>
          <FailureBox error={state.error} />
          <div className="cv-card-actions">{close}</div>
        </>
      );
      break;
  }
  return (
    <>
      <div className="cv-adding-box" style={{ left: box.left, top: box.top, width: box.width, height: box.height }} />
      <div ref={cardRef} className="cv-card cv-add-card" data-canvas-control data-state={state.kind} role={alert ? "alert" : "status"} style={style}>
        {body}
      </div>
    </>
  );
}
