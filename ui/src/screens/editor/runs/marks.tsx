// Over the canvas: the marks of the blocks a retouch is about, and the progress card of a retouch of
// the shown page. Placed in a layer that covers the canvas surface exactly (its origin is the
// surface's), drawn from the store's camera.
import { useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Meter } from "../../../kit/kit";
import { useNotices } from "../../../state/notices";
import { useLurafeStore } from "../../../state/store";
import type { CardProps } from "../view";
import { BLOCK_PRICE, blockMarks, blockNumbers, listText, numbersOf, progressPlace, retouchState, retouchSteps, type BlockMark } from "./logic";
import { usePageBlocks } from "./state";
import "./runs.css";

const BADGE: Record<BlockMark["state"], (n: number) => string> = {
  on: (n) => String(n),
  off: (n) => String(n),
  done: () => "✓",
  failed: () => "!",
};

export function RunMarks({ view }: CardProps) {
  const page = view.page?.id;
  const camera = useLurafeStore((s) => s.camera);
  const asking = useLurafeStore((s) => s.retouchAsking);
  const chosen = useLurafeStore((s) => s.retouchChosen);
  const retouching = useLurafeStore((s) => s.retouching);
  const job = useLurafeStore((s) => (s.retouching?.job ? s.jobs.get(s.retouching.job) : undefined));
  const notice = useNotices((s) => (page ? s.notices.get(page) : undefined));
  const { data: blocks } = usePageBlocks(page, view.project.revision);
  if (!page || !view.page) return null;
  const ratio = window.devicePixelRatio || 1;
  const toCss = (x: number, y: number) => [(x * camera.zoom + camera.translation[0]) / ratio, (y * camera.zoom + camera.translation[1]) / ratio] as const;
  const state = retouching?.page === page ? retouchState(job, page) : null;
  const marks = blockMarks(page, blocks ?? [], { retouchAsking: asking, retouchChosen: chosen, retouching }, state === "working", notice);
  const size = view.page.size;
  const [left, top] = toCss(0, 0);
  const [right, bottom] = toCss(size.width, size.height);
  return (
    <div className="rn-marks" data-testid="run-marks">
      {marks.map((m) => {
        const [x0, y0] = toCss(m.area[0], m.area[1]);
        const [x1, y1] = toCss(m.area[2], m.area[3]);
        return (
          <div
            key={m.region}
            className={`rn-mark rn-mark-${m.state}`}
            data-state={m.state}
            style={{ left: Math.min(x0, x1), top: Math.min(y0, y1), width: Math.abs(x1 - x0), height: Math.abs(y1 - y0) }}
          >
            <span className="rn-mark-badge">{BADGE[m.state](m.number)}</span>
          </div>
        );
      })}
      {state && state !== "over" && retouching && (
        <RetouchProgress page={{ left, top, width: right - left, height: bottom - top }} done={state === "done"} blocks={retouching.blocks} numbers={blockNumbers(blocks ?? [])} />
      )}
    </div>
  );
}

function RetouchProgress({
  page,
  done,
  blocks,
  numbers,
}: {
  page: { left: number; top: number; width: number; height: number };
  done: boolean;
  blocks: string[];
  numbers: ReadonlyMap<string, number>;
}) {
  const { t, i18n } = useTranslation();
  const job = useLurafeStore((s) => (s.retouching?.job ? s.jobs.get(s.retouching.job) : undefined));
  const ref = useRef<HTMLElement>(null);
  // The card's place is in the window: the layer's own offset is added to the page's place in it.
  const [origin, setOrigin] = useState({ left: 0, top: 0 });
  useLayoutEffect(() => {
    const layer = ref.current?.parentElement;
    if (!layer) return;
    const measure = () => {
      const r = layer.getBoundingClientRect();
      setOrigin((o) => (o.left === r.left && o.top === r.top ? o : { left: r.left, top: r.top }));
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, []);
  const place = progressPlace({ ...page, left: page.left + origin.left, top: page.top + origin.top }, !done, window.innerHeight);
  const count = blocks.length;
  const style = { left: place.left, top: place.top };
  if (done) {
    const list = listText(numbersOf(blocks, numbers), i18n.language);
    return (
      <section ref={ref} className="rn-progress" role="status" style={style} data-testid="retouch-progress" data-state="done">
        <strong>{t("lurafe.retouch.done", { count })}</strong>
        <p>{t("lurafe.retouch.doneHint", { count, blocks: list, credits: BLOCK_PRICE * count })}</p>
        <div>
          <Button kind="secondary" height={36} onClick={() => useLurafeStore.setState({ retouching: null })}>
            {t("lurafe.editor.close")}
          </Button>
        </div>
      </section>
    );
  }
  const steps = retouchSteps(job, count);
  const title = t("lurafe.retouch.working", { count });
  return (
    <section ref={ref} className="rn-progress" role="status" style={style} data-testid="retouch-progress" data-state="working">
      <strong>{title}</strong>
      <p>{steps.block !== null ? t("lurafe.retouch.stepBlock", { block: steps.block, total: steps.total }) : t("lurafe.retouch.stepTypesetting")}</p>
      <Meter value={steps.percent} active label={title} />
      {steps.next !== null && (
        <p className="lk-hint">{steps.next === "typesetting" ? t("lurafe.retouch.nextTypesetting") : t("lurafe.retouch.nextBlock", { block: steps.next.block })}</p>
      )}
    </section>
  );
}
