// The model picker: a button showing the chosen model and its price that opens the list of models.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { TranslationModel } from "../bindings/types.gen";
import { Icon, Label } from "../kit/kit";
import { useModels } from "../state/queries";
import { formatCredits, modelRecord } from "./price";
import "./models.css";

/** "{{price}} credits a page", the plural chosen by the raw amount. */
export function perPageText(t: (key: string, options: Record<string, unknown>) => string, price: number): string {
  return t("lurafe.models.aPage", { count: price, price: formatCredits(price) });
}

export function ModelPicker({
  id,
  label,
  value,
  priceText,
  hint,
  disabled,
  upwards,
  priced = true,
  shortPrice,
  onChange,
}: {
  id: string;
  label?: string;
  value: string | null;
  priceText(model: TranslationModel): string;
  hint?: string;
  disabled?: boolean;
  upwards?: boolean;
  priced?: boolean;
  shortPrice?(model: TranslationModel): string;
  onChange(model: string): void;
}) {
  const { t } = useTranslation();
  const { data: list } = useModels();
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const record = modelRecord(value, list);
  const off = disabled || !list;

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) setOpen(false);
    };
    // Escape closes the list alone: a dialog around the picker stays open.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      setOpen(false);
    };
    document.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [open]);
  useEffect(() => {
    if (off) setOpen(false);
  }, [off]);

  const choose = (model: string) => {
    setOpen(false);
    if (model !== value) onChange(model);
  };

  return (
    <div className="lk-field mp" ref={ref}>
      {label && <Label htmlFor={id}>{label}</Label>}
      <div className="mp-anchor">
        <button
          id={id}
          type="button"
          className="lk-control mp-button"
          disabled={off}
          aria-haspopup="listbox"
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
        >
          <strong>{value ?? "—"}</strong>
          <span className="mp-price">{priced && record ? (shortPrice ?? priceText)(record) : ""}</span>
          <Icon name="chevron" size={16} />
        </button>
        {open && list && (
          <div className={upwards ? "mp-list mp-up" : "mp-list"}>
            <ul role="listbox" aria-label={label ?? t("lurafe.models.title")}>
              {list.models.map((m) => (
                <li
                  key={m.id}
                  role="option"
                  tabIndex={0}
                  aria-selected={m.id === value}
                  className={m.id === value ? "mp-on" : undefined}
                  onClick={() => choose(m.id)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter" || e.key === " ") {
                      e.preventDefault();
                      choose(m.id);
                    }
                  }}
                >
                  <strong>{m.id}</strong>
                  <span>
                    {priceText(m)}
                    {m.base && ` · ${t("lurafe.models.base")}`}
                  </span>
                </li>
              ))}
            </ul>
            <p className="mp-foot">{t("lurafe.models.setOnSite")}</p>
          </div>
        )}
      </div>
      {hint && <p className="lk-hint">{hint}</p>}
    </div>
  );
}
