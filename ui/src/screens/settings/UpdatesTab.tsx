// Updates: the version, what the last check found, and whether updates install by themselves.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Badge, Checkbox } from "../../kit/kit";
import { readAutoUpdate, writeAutoUpdate } from "../../updates/UpdateDialog";
import { Section } from "./Section";

export type UpdateCheck = "checking" | "upToDate" | "available" | "failed";

export function UpdatesTab({ version, check }: { version: string; check: UpdateCheck }) {
  const { t } = useTranslation();
  const [auto, setAuto] = useState(readAutoUpdate);
  return (
    <Section title={t("lurafe.settings.updates")}>
      <div className="st-row st-spread">
        <strong data-testid="app-version">Lurafe {version}</strong>
        <span data-testid="update-check" data-check={check}>
          {check === "checking" && <Badge kind="queued">{t("lurafe.settings.checking")}</Badge>}
          {check === "upToDate" && <Badge kind="done">{t("lurafe.settings.upToDate")}</Badge>}
          {check === "available" && <Badge kind="retouch">{t("lurafe.settings.updateAvailable")}</Badge>}
        </span>
      </div>
      <Checkbox
        id="auto-update"
        checked={auto}
        label={t("lurafe.settings.autoUpdate")}
        onChange={(on) => {
          setAuto(on);
          writeAutoUpdate(on);
        }}
      />
    </Section>
  );
}
