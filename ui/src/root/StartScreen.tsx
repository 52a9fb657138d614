import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Icon, Meter, ProductMark } from "../kit/kit";
import { serviceDomain } from "../i18n/messages";
import { appVersion } from "../shell";

export type StartStep = "starting" | "signingIn" | "opening";
export const STEPS: readonly StartStep[] = ["starting", "signingIn", "opening"];
export const STEP_PROGRESS: Record<StartStep, number> = { starting: 15, signingIn: 45, opening: 80 };

export function StartScreen({ step, slow = false, onRetry, onOffline }: { step: StartStep; slow?: boolean; onRetry?: () => void; onOffline?: () => void }) {
  const { t } = useTranslation();
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => live && setVersion(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  const current = STEPS.indexOf(step);
  return (
    <main className="start" data-testid="start-screen" data-step={step}>
      <div className="start-bubble">
        <svg className="start-bubble-shape" viewBox="0 0 560 370" width="560" height="370" aria-hidden="true">
          <path d="M280 20C140 20 30 90 30 175c0 60 50 110 130 135l-40 50l90-38c22 4 45 6 70 6c140 0 250-68 250-153S420 20 280 20z" />
        </svg>
        <div className="start-bubble-text">
          <span className="start-mark">
            <ProductMark size={26} />
          </span>
          <h1 className="brand">Lurafe</h1>
          <p className="start-tagline">{t("startup.tagline")}</p>
        </div>
      </div>
      {slow ? (
        <section className="start-panel start-slow" role="status">
          <h2>{t("startup.slowTitle")}</h2>
          <p>{t("startup.slowHint")}</p>
          <p>{t("startup.offlineHint")}</p>
          <div className="start-actions">
            <Button kind="secondary" icon="refresh" onClick={onRetry}>
              {t("startup.retry")}
            </Button>
            <Button onClick={onOffline}>{t("startup.offline")}</Button>
          </div>
        </section>
      ) : (
        <section className="start-panel">
          <div className="start-short">
            <span data-testid="start-short">{t(`startup.short_${step}`)}</span>
            <span data-testid="start-percent">{STEP_PROGRESS[step]}%</span>
          </div>
          <Meter value={STEP_PROGRESS[step]} label={t("startup.title")} tone active />
          <ol className="start-steps">
            {STEPS.map((s, i) => (
              <li key={s} className={i < current ? "done" : i === current ? "current" : "later"} aria-current={i === current ? "step" : undefined}>
                <span className="start-box">{i < current && <Icon name="check" size={12} strokeWidth={3} />}</span>
                {t(`startup.step_${s}`)}
              </li>
            ))}
          </ol>
        </section>
      )}
      <footer className="start-foot">
        <span data-testid="start-version">Lurafe{version ? ` ${version}` : ""}</span>
        <span data-testid="start-domain">{serviceDomain()}</span>
      </footer>
    </main>
  );
}
