// The import screen: a volume on this computer becomes a new project.
import { useTranslation } from "react-i18next";

export function ImportScreen() {
  const { t } = useTranslation();
  return (
    <section className="view-placeholder" data-testid="view-import">
      <h1 className="lk-title">{t("lurafe.import.title")}</h1>
    </section>
  );
}
