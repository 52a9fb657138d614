// The list where the editor's keys are changed: click a key, then press the new one.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../kit/kit";
import { ACTIONS, isMacLike, keyLabel, keyString, useKeys, type KeyAction } from "./keys";

export function ShortcutsSection({ mac = isMacLike() }: { mac?: boolean }) {
  const { t } = useTranslation();
  const keys = useKeys((s) => s.keys);
  const assign = useKeys((s) => s.assign);
  const reset = useKeys((s) => s.reset);
  const [capturing, setCapturing] = useState<KeyAction | null>(null);

  useEffect(() => {
    if (!capturing) return;
    // Taken before any other handler of the page while a key is being chosen.
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === "Escape") {
        setCapturing(null);
        return;
      }
      const key = keyString(e, mac);
      if (key === null) return;
      assign(capturing, key);
      setCapturing(null);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [capturing, assign, mac]);

  const half = Math.ceil(ACTIONS.length / 2);
  const columns = [ACTIONS.slice(0, half), ACTIONS.slice(half)];
  return (
    <div className="sc" data-testid="shortcuts">
      <div className="sc-top">
        <Button
          kind="secondary"
          height={36}
          onClick={() => {
            setCapturing(null);
            reset();
          }}
        >
          {t("lurafe.shortcuts.reset")}
        </Button>
      </div>
      <div className="sc-columns">
        {columns.map((column, i) => (
          <ul key={i} className="sc-list">
            {column.map((action) => {
              const label = t(`lurafe.shortcuts.${action}`);
              return (
                <li key={action}>
                  <span>{label}</span>
                  <button
                    type="button"
                    className="sc-key"
                    aria-label={t("lurafe.shortcuts.change", { action: label })}
                    aria-pressed={capturing === action}
                    onClick={() => setCapturing(action)}
                  >
                    {capturing === action ? t("lurafe.shortcuts.press") : <kbd>{keyLabel(keys[action], mac)}</kbd>}
                  </button>
                </li>
              );
            })}
          </ul>
        ))}
      </div>
      <p className="lk-hint">{t("lurafe.shortcuts.hint")}</p>
    </div>
  );
}
