// The application's settings: six tabs, each change saved the moment it is made.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { ShortcutsSection } from "../../editor/ShortcutsSection";
import { Title } from "../../kit/kit";
import { APP_SETTINGS_TABS, useLurafeStore, type AppSettingsTab } from "../../state/store";
import { appVersion } from "../../shell";
import { checkForUpdate, type Update } from "../../updates/UpdateDialog";
import { AccountTab } from "./AccountTab";
import { FontsTab } from "./FontsTab";
import { InterfaceTab } from "./InterfaceTab";
import { TranslationTab } from "./TranslationTab";
import { UpdatesTab, type UpdateCheck } from "./UpdatesTab";
import { Section } from "./Section";
import "./settings.css";

const TAB_LABELS: Record<AppSettingsTab, string> = {
  account: "lurafe.settings.account",
  translation: "lurafe.settings.translation",
  fonts: "lurafe.editor.fonts",
  interface: "lurafe.settings.interface",
  shortcuts: "lurafe.settings.shortcuts",
  updates: "lurafe.settings.updates",
};

export interface SettingsShell {
  version(): Promise<string>;
  check(): Promise<Update | null>;
}
const realShell: SettingsShell = { version: appVersion, check: checkForUpdate };

/** The version and an update check, once each time the screen is shown. */
function useUpdateCheck(shell: SettingsShell) {
  const [version, setVersion] = useState("");
  const [check, setCheck] = useState<UpdateCheck>("checking");
  useEffect(() => {
    let live = true;
    shell.version().then(
      (v) => live && setVersion(v),
      () => {},
    );
    // The screen only reports: a found update is let go at once (installing is the dialog's).
    shell.check().then(
      (u) => live && setCheck(u ? "available" : "upToDate"),
      () => live && setCheck("failed"),
    );
    return () => {
      live = false;
    };
  }, [shell]);
  return { version, check };
}

export function Settings({ shell = realShell }: { shell?: SettingsShell }) {
  const { t } = useTranslation();
  const tab = useLurafeStore((s) => s.appSettingsTab);
  const updates = useUpdateCheck(shell);
  return (
    <main className="st" data-testid="view-settings">
      <Title>{t("lurafe.settings.title")}</Title>
      <div role="tablist" aria-label={t("lurafe.settings.title")} className="st-tabs">
        {APP_SETTINGS_TABS.map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            id={`st-tab-${id}`}
            aria-selected={tab === id}
            aria-controls="st-panel"
            className={tab === id ? "st-tab st-tab-on" : "st-tab"}
            onClick={() => useLurafeStore.setState({ appSettingsTab: id })}
          >
            {t(TAB_LABELS[id])}
          </button>
        ))}
      </div>
      <div role="tabpanel" id="st-panel" aria-labelledby={`st-tab-${tab}`} className="st-panel">
        {tab === "account" && <AccountTab />}
        {tab === "translation" && <TranslationTab />}
        {tab === "fonts" && <FontsTab />}
        {tab === "interface" && <InterfaceTab />}
        {tab === "shortcuts" && (
          <Section title={t("lurafe.settings.shortcuts")}>
            <ShortcutsSection />
          </Section>
        )}
        {tab === "updates" && <UpdatesTab version={updates.version} check={updates.check} />}
      </div>
    </main>
  );
}
