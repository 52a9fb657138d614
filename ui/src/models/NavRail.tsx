// The navigation rail on the left of every screen but the editor: the three places, and the credits
// panel with the service's status.
import { useTranslation } from "react-i18next";
import type { ServiceStatus } from "../bindings/types.gen";
import { Button, Icon, Logo, Meter } from "../kit/kit";
import type { IconName } from "../kit/icons";
import { serviceDomain } from "../i18n/messages";
import { openPricing, useAccount, useServiceStatus } from "../state/queries";
import { useLurafeStore, type View } from "../state/store";
import { formatCredits } from "./price";
import "./models.css";

/** A balance this high fills the credits meter. */
export const METER_FULL = 1500;

const PLACES: { view: View; key: string; icon: IconName }[] = [
  { view: "home", key: "lurafe.nav.projects", icon: "folder" },
  { view: "glossary", key: "lurafe.nav.glossary", icon: "book" },
  { view: "settings", key: "lurafe.nav.settings", icon: "gear" },
];

/** The place a view belongs to: the import, a project and its settings are under the projects. */
export const placeOf = (view: View): View => (view === "import" || view === "project" || view === "projectSettings" ? "home" : view);

export type StatusState = "ok" | "busy" | "down" | "unreachable";
export function statusState(status: Pick<ServiceStatus, "imaging"> | null | undefined): StatusState {
  const s = status?.imaging;
  return s === "ok" || s === "busy" || s === "down" ? s : "unreachable";
}

export const meterPercent = (credits: number | null | undefined) => (credits == null ? 0 : Math.min(100, (credits / METER_FULL) * 100));

function StatusLine() {
  const { t } = useTranslation();
  const { data } = useServiceStatus();
  if (!data) return null;
  const state = statusState(data);
  return (
    <p role="status" className="nav-status" data-state={state} data-testid="service-status">
      <span className="nav-dot" aria-hidden="true" />
      {t(`lurafe.status.${state}`, { domain: serviceDomain() })}
    </p>
  );
}

export function CreditsPanel() {
  const { t } = useTranslation();
  const { data: account } = useAccount();
  const credits = account?.credits ?? null;
  return (
    <section className="nav-credits" aria-label={t("lurafe.credits.title")}>
      <span className="lk-label">{t("lurafe.credits.title")}</span>
      <span className="nav-balance" data-testid="credits-balance">
        {credits === null ? "—" : formatCredits(credits)}
      </span>
      <Meter value={meterPercent(credits)} label={t("lurafe.credits.title")} />
      <p className="nav-rule">{t("lurafe.credits.rule")}</p>
      <StatusLine />
      <Button kind="secondary" icon="external" height={40} onClick={() => void openPricing()}>
        {t("lurafe.credits.buy")}
      </Button>
    </section>
  );
}

export function NavRail() {
  const { t } = useTranslation();
  const view = useLurafeStore((s) => s.view);
  const setView = useLurafeStore((s) => s.setView);
  const place = placeOf(view);
  return (
    <nav className="nav" aria-label={t("lurafe.nav.label")} data-testid="rail">
      <div className="nav-logo">
        <Logo />
      </div>
      <div className="nav-buttons">
        {PLACES.map((p) => (
          <button key={p.view} type="button" aria-current={place === p.view ? "page" : undefined} onClick={() => setView(p.view)}>
            <Icon name={p.icon} />
            <span>{t(p.key)}</span>
          </button>
        ))}
      </div>
      <CreditsPanel />
    </nav>
  );
}
