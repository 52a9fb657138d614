// The open project until its page is built: its name, languages and editions.
import { useTranslation } from "react-i18next";

export function ProjectPlaceholder() {
  const { t } = useTranslation();
  return (
    <section className="view-placeholder" data-testid="view-project">
      <h1 className="lk-title">{t("lurafe.project.pages")}</h1>
    </section>
  );
}
