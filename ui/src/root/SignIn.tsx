import { useState } from "react";
import { useTranslation } from "react-i18next";
import { call, commands } from "../bindings/commands";
import { transport } from "../bindings/transport";
import type { SignInEvent } from "../bindings/types.gen";
import { Badge, Button, Icon, Logo } from "../kit/kit";
import { accountKey, queryClient } from "../state/queries";

export type SignInState =
  | { state: "idle" }
  | { state: "starting" }
  | { state: "waiting"; code: string; url: string }
  | { state: "failed"; reason: string };

/** The key of the words that tell a failed sign-in's reason. */
export function declinedText(reason: string): string {
  if (reason.includes("access_denied")) return "lurafe.firstRun.denied";
  if (reason.includes("expired")) return "lurafe.firstRun.expired";
  return "lurafe.firstRun.unreachable";
}

export function SignIn() {
  const { t } = useTranslation();
  const [s, setS] = useState<SignInState>({ state: "idle" });
  const [copied, setCopied] = useState(false);
  const start = () => {
    setS({ state: "starting" });
    setCopied(false);
    const channel = transport().channel<SignInEvent>((e) => {
      if (e.type === "code") setS({ state: "waiting", code: e.user_code, url: e.url });
      else if (e.type === "failed") setS({ state: "failed", reason: e.reason });
      else queryClient.setQueryData(accountKey, e.account);
    });
    call(commands.signIn, channel).catch((e: unknown) => setS({ state: "failed", reason: e instanceof Error ? e.message : String(e) }));
  };
  const copy = () => {
    if (s.state !== "waiting") return;
    navigator.clipboard?.writeText(s.url).then(
      () => setCopied(true),
      () => {},
    );
  };
  return (
    <main className="signin" data-testid="sign-in">
      <section className="signin-brand">
        <Logo size={24} />
        <div className="signin-bubble">
          <span className="signin-katakana">ルラフェ</span>
          <p>{t("lurafe.firstRun.tagline")}</p>
        </div>
        <ul className="signin-chips">
          <li>{t("lurafe.firstRun.noGpu")}</li>
          <li>{t("lurafe.firstRun.noSetup")}</li>
          <li>{t("lurafe.firstRun.editable")}</li>
        </ul>
      </section>
      <section className="signin-form">
        <p className="lk-label">{t("lurafe.firstRun.step")}</p>
        <h1 className="lk-title">{t("lurafe.firstRun.title")}</h1>
        <p>{t("lurafe.firstRun.description")}</p>
        <Button icon="external" height={52} disabled={s.state === "starting"} onClick={start}>
          {t("lurafe.firstRun.signIn")}
        </Button>
        {s.state === "waiting" && (
          <div className="signin-box" data-testid="sign-in-waiting">
            <div className="signin-box-head">
              <strong>{t("lurafe.firstRun.waiting")}</strong>
              <Badge kind="running">{t("lurafe.firstRun.pending")}</Badge>
            </div>
            <p>{t("lurafe.firstRun.checkCode")}</p>
            <p className="signin-code" aria-live="polite" data-testid="sign-in-code">
              {s.code}
            </p>
            <Button kind="ghost" onClick={copy}>
              {copied ? t("lurafe.firstRun.copied") : t("lurafe.firstRun.copyLink")}
            </Button>
          </div>
        )}
        {s.state === "failed" && (
          <div className="signin-box signin-failed" role="alert" data-testid="sign-in-failed">
            <div className="signin-box-head">
              <strong>{t("lurafe.firstRun.failed")}</strong>
              <Badge kind="failed">{t("lurafe.firstRun.tryAgain")}</Badge>
            </div>
            <p>{t(declinedText(s.reason))}</p>
          </div>
        )}
        <p className="signin-privacy">
          <Icon name="lock" size={16} /> {t("lurafe.firstRun.privacy")}
        </p>
      </section>
    </main>
  );
}
