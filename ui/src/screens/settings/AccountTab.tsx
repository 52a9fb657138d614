// Account: who is signed in, the balance, signing out; this device; what leaves the computer.
import { useTranslation } from "react-i18next";
import { call, commands } from "../../bindings/commands";
import { Badge, Button } from "../../kit/kit";
import { accountKey, openDashboard, queryClient, useAccount } from "../../state/queries";
import { Section } from "./Section";

/** Signs out, then has the account read again so the root sees the signed-out state. */
export async function signOut(): Promise<void> {
  try {
    await call(commands.signOut);
  } catch {
    // reported by call
    return;
  }
  await queryClient.invalidateQueries({ queryKey: accountKey });
}

export function AccountTab() {
  const { t } = useTranslation();
  const { data: account } = useAccount();
  const email = account?.email ?? null;
  const credits = account?.credits ?? 0;
  return (
    <>
      <Section title={t("lurafe.settings.account")}>
        {email !== null ? (
          <strong className="st-email" data-testid="account-email">
            {email}
          </strong>
        ) : (
          <p data-testid="account-offline">{t("lurafe.settings.offline")}</p>
        )}
        <p className="st-muted" data-testid="account-balance">
          {t("lurafe.settings.balance", { count: credits })}
        </p>
        <div className="st-row">
          <Button kind="secondary" height={36} onClick={() => void signOut()}>
            {t("lurafe.settings.signOut")}
          </Button>
          <button type="button" className="st-link" onClick={() => void openDashboard()}>
            {t("lurafe.settings.manage")}
          </button>
        </div>
      </Section>
      <Section title={t("lurafe.settings.device")}>
        <div className="st-row st-spread">
          <div>
            <strong>{account?.device || t("lurafe.settings.thisComputer")}</strong>
            <p className="lk-hint">{t("lurafe.settings.deviceHint")}</p>
          </div>
          <Badge kind="done">{t("lurafe.settings.active")}</Badge>
        </div>
      </Section>
      <Section title={t("lurafe.settings.privacy")}>
        <p className="st-muted">{t("lurafe.settings.privacyText")}</p>
      </Section>
    </>
  );
}
