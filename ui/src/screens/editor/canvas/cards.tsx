// The side panel's cards of the Box, read and translate and Text box tools.
import { useTranslation } from "react-i18next";
import { formatCredits } from "../../../models/price";
import { useLurafeStore } from "../../../state/store";
import type { CardProps } from "../view";
import { useBoxPrice } from "./adding";
import "./canvas.css";

/** Box, read and translate: what the tool does and what a box costs, while no running job holds the page. */
export function OutlineHintCard({ view }: CardProps) {
  const { t } = useTranslation();
  const tool = useLurafeStore((s) => s.tool);
  const jobs = useLurafeStore((s) => s.jobs);
  const { model, linePrice, price } = useBoxPrice(view);
  const page = view.page?.id ?? null;
  const held = [...jobs.values()].some((j) => j.state === "running" && page !== null && (j.pages.includes(page) || j.page === page));
  if (tool !== "outline" || held) return null;
  return (
    <section className="cv-card cv-hint" aria-label={t("lurafe.editor.addTitle")}>
      <strong>{t("lurafe.editor.addTitle")}</strong>
      <p>{t("lurafe.editor.outlineToolHint")}</p>
      <p className="lk-hint">{t("lurafe.editor.boxPrice", { price: formatCredits(price), linePrice: formatCredits(linePrice), model })}</p>
    </section>
  );
}

/** Text box: what the tool does, while nothing is being typed on the canvas. */
export function TextBoxHintCard(_: CardProps) {
  const { t } = useTranslation();
  const tool = useLurafeStore((s) => s.tool);
  const typingOnCanvas = useLurafeStore((s) => s.typing?.from === "canvas");
  if (tool !== "box" || typingOnCanvas) return null;
  return (
    <section className="cv-card cv-hint" aria-label={t("lurafe.textBox.title")}>
      <strong>{t("lurafe.textBox.title")}</strong>
      <p>{t("lurafe.textBox.hint")}</p>
    </section>
  );
}
