// The previous and next page buttons at the canvas area's edges.
import { useTranslation } from "react-i18next";
import { Icon } from "../../kit/kit";
import { useLurafeStore } from "../../state/store";
import { openFromEditor } from "./frame";
import type { CardProps, EditorView } from "./view";

/** The page before (−1) or after (+1) the pending page, else the shown one; none past either end. */
export function neighbourPage(view: Pick<EditorView, "pages" | "page">, pendingPage: string | null, step: -1 | 1): string | null {
  const active = pendingPage ?? view.page?.id ?? null;
  if (active === null) return null;
  const at = view.pages.findIndex((p) => p.id === active);
  if (at < 0) return null;
  return view.pages[at + step]?.id ?? null;
}

export function PageArrows({ view }: CardProps) {
  const { t } = useTranslation();
  const pending = useLurafeStore((s) => s.pendingPage);
  const before = neighbourPage(view, pending, -1);
  const after = neighbourPage(view, pending, 1);
  return (
    <>
      {before && (
        <button type="button" className="ed-arrow ed-arrow-previous" data-canvas-control="" aria-label={t("lurafe.editor.previousPage")} title={t("lurafe.editor.previousPage")} onClick={() => void openFromEditor(before)}>
          <Icon name="back" size={22} />
        </button>
      )}
      {after && (
        <button type="button" className="ed-arrow ed-arrow-next" data-canvas-control="" aria-label={t("lurafe.editor.nextPage")} title={t("lurafe.editor.nextPage")} onClick={() => void openFromEditor(after)}>
          <Icon name="next" size={22} />
        </button>
      )}
    </>
  );
}
