// A failed operation: its kind's title and hint, and the raw text to copy for the kinds whose own
// texts don't say everything.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { CLEAR, failureText } from "../failure";
import { Badge, Button } from "../kit/kit";
import "./models.css";

/** Puts text on the clipboard; a refusal is ignored. */
export function copyText(text: string): Promise<void> {
  try {
    return navigator.clipboard.writeText(text).catch(() => undefined);
  } catch {
    return Promise.resolve();
  }
}

export function FailureBox({ error, children }: { error: string | null | undefined; children?: ReactNode }) {
  const { t } = useTranslation();
  const { kind, title, hint } = failureText(error);
  const raw = error && !CLEAR.includes(kind) ? error : null;
  return (
    <div role="alert" className="fb" data-kind={kind}>
      <div className="fb-head">
        <strong>{t(title)}</strong>
        <Badge kind="failed">{t("lurafe.failure.failed")}</Badge>
      </div>
      <p className="fb-hint">{t(hint)}</p>
      {raw && (
        <>
          <pre className="fb-raw" data-testid="failure-raw">
            {raw}
          </pre>
          <div>
            <Button kind="secondary" height={36} onClick={() => void copyText(raw)}>
              {t("lurafe.notice.copyError")}
            </Button>
          </div>
        </>
      )}
      {children}
    </div>
  );
}
