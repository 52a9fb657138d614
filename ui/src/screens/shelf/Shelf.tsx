// The shelf: the projects of the library, opened, renamed and deleted from here.
import { useTranslation } from "react-i18next";

export function Shelf() {
  const { t } = useTranslation();
  return (
    <section className="view-placeholder" data-testid="view-home">
      <h1 className="lk-title">{t("lurafe.home.title")}</h1>
    </section>
  );
}
