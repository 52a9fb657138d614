// A story in one to three short paragraphs: what it is, how it reads, the notes.
import { useTranslation } from "react-i18next";
import type { Story } from "../../bindings/types.gen";
import { storySummary } from "./context";
import "./projectSettings.css";

export function StorySummary({ story, notes, small = false }: { story: Story; notes: string; small?: boolean }) {
  const { t } = useTranslation();
  const paragraphs = storySummary(story, notes, t);
  return (
    <div className={small ? "cc-summary cc-small" : "cc-summary"} data-testid="story-summary">
      {paragraphs.length ? paragraphs.map((p, i) => <p key={i}>{p}</p>) : <p className="ps-muted">{t("lurafe.context.notSet")}</p>}
    </div>
  );
}
