// The control kit: every screen is built from these.
import { forwardRef, useEffect, useId, useRef, type ButtonHTMLAttributes, type CSSProperties, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { ICON_PATHS, type IconName } from "./icons";

export function Icon({ name, size = 18, strokeWidth = 2.25 }: { name: IconName; size?: number; strokeWidth?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
      strokeLinecap="square"
      strokeLinejoin="miter"
      aria-hidden="true"
      focusable="false"
      data-icon={name}
    >
      <path d={ICON_PATHS[name]} />
    </svg>
  );
}

export type ButtonKind = "primary" | "secondary" | "ghost" | "dark" | "danger";
export const buttonBase = "lk-button";

type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & { kind?: ButtonKind; icon?: IconName; height?: number };

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { kind = "primary", icon, height = 44, children, className, style, type = "button", ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={`${buttonBase} lk-${kind}${className ? ` ${className}` : ""}`}
      style={{ height, ...style }}
      {...rest}
    >
      {icon && <Icon name={icon} size={16} />}
      {children}
    </button>
  );
});

export type BadgeKind = "done" | "retouch" | "failed" | "running" | "queued" | "blocked" | "over";
const BADGE_ICONS: Partial<Record<BadgeKind, [IconName, number]>> = {
  done: ["check", 3],
  retouch: ["alert", 2.6],
  failed: ["x", 3],
  blocked: ["lock", 2.6],
  over: ["alert", 2.6],
};

export function Badge({ kind, children }: { kind: BadgeKind; children: ReactNode }) {
  const icon = BADGE_ICONS[kind];
  return (
    <span className={`lk-badge lk-badge-${kind}`}>
      {icon && <Icon name={icon[0]} size={12} strokeWidth={icon[1]} />}
      {children}
    </span>
  );
}

/** A small upper-case label on a card or a cover ("Continue", "Webtoon"); `signal` for the leading one. */
export function Tag({ signal, className, children }: { signal?: boolean; className?: string; children: ReactNode }) {
  return <span className={`lk-tag${signal ? " lk-tag-signal" : ""}${className ? ` ${className}` : ""}`}>{children}</span>;
}

export function Dialog({
  title,
  onClose,
  width = 520,
  children,
  actions,
  closable = true,
}: {
  title: ReactNode;
  onClose: () => void;
  width?: number;
  children?: ReactNode;
  actions?: ReactNode;
  /** False while the dialog must stay open: no close button, Escape and the veil do nothing. */
  closable?: boolean;
}) {
  const { t } = useTranslation();
  const titleId = useRef(`dlg-${Math.random().toString(36).slice(2)}`).current;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      if (closable) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [closable, onClose]);
  return createPortal(
    <div className="lk-veil" data-ui="" onPointerDown={(e) => e.target === e.currentTarget && closable && onClose()}>
      <section role="dialog" aria-modal="true" aria-labelledby={titleId} className="lk-dialog" data-ui="" style={{ width }}>
        <header className="lk-dialog-head">
          <h2 id={titleId}>{title}</h2>
          {closable && (
            <Button kind="ghost" aria-label={t("lurafe.editor.close")} onClick={onClose}>
              <Icon name="x" />
            </Button>
          )}
        </header>
        <div className="lk-dialog-body">{children}</div>
        {actions && <footer className="lk-dialog-foot">{actions}</footer>}
      </section>
    </div>,
    document.body,
  );
}

export function Label({ htmlFor, children }: { htmlFor?: string; children: ReactNode }) {
  return (
    <label className="lk-label" htmlFor={htmlFor}>
      {children}
    </label>
  );
}

export function Field({ id, label, hint, error, children }: { id: string; label: ReactNode; hint?: ReactNode; error?: ReactNode; children: ReactNode }) {
  return (
    <div className="lk-field">
      <Label htmlFor={id}>{label}</Label>
      {children}
      {error && (
        <p role="alert" className="lk-error">
          {error}
        </p>
      )}
      {hint && <p className="lk-hint">{hint}</p>}
    </div>
  );
}

export function Checkbox({ id, checked, disabled, onChange, label }: { id: string; checked: boolean; disabled?: boolean; onChange: (checked: boolean) => void; label: ReactNode }) {
  return (
    <div className="lk-checkbox">
      <input id={id} type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <label htmlFor={id}>{label}</label>
    </div>
  );
}

export interface MenuItem {
  icon?: IconName;
  label: ReactNode;
  onSelect: () => void;
  disabled?: boolean;
  danger?: boolean;
  /** A line under the item, saying for example why it is disabled. */
  note?: ReactNode;
}

/** A choice of two (or a few) drawn as joined buttons; a radio group for assistive technology. */
export function Choice<T extends string>({
  name,
  value,
  options,
  onChange,
  disabled,
  className,
}: {
  name: string;
  value: T;
  options: readonly { value: T; label: ReactNode }[];
  onChange(value: T): void;
  disabled?: boolean;
  className?: string;
}) {
  return (
    <div role="radiogroup" aria-label={name} className={className ? `lk-choice ${className}` : "lk-choice"}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          className={o.value === value ? "lk-choice-on" : undefined}
          disabled={disabled}
          onClick={() => o.value !== value && onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function Menu({
  items,
  onClose,
  style,
  anchor,
  header,
  label,
}: {
  items: (MenuItem | null)[];
  onClose: () => void;
  style?: CSSProperties;
  /** A line above the items. */
  header?: ReactNode;
  label?: string;
  /** The button that toggles the menu: a press on it is left to the button, not taken as outside. */
  anchor?: RefObject<HTMLElement | null>;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const menuId = useId();
  useEffect(() => {
    ref.current?.querySelector<HTMLButtonElement>("button:not([disabled])")?.focus();
    const onDown = (e: PointerEvent) => {
      const target = e.target as Node;
      if (anchor?.current?.contains(target)) return;
      if (ref.current && !ref.current.contains(target)) onClose();
    };
    // Escape closes the menu alone: the key goes no further than it.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      onClose();
    };
    document.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [onClose, anchor]);
  return (
    <div ref={ref} role="menu" aria-label={label} className="lk-menu" style={style}>
      {header && (
        <div className="lk-menu-head" role="presentation">
          {header}
        </div>
      )}
      {items.map((item, i) =>
        item === null ? (
          <hr key={i} className="lk-menu-rule" />
        ) : (
          <div key={i} className="lk-menu-entry" role="none">
            <button
              type="button"
              role="menuitem"
              disabled={item.disabled}
              aria-describedby={item.note ? `${menuId}-note-${i}` : undefined}
              className={item.danger ? "lk-menu-item lk-danger-text" : "lk-menu-item"}
              onClick={() => {
                onClose();
                item.onSelect();
              }}
            >
              {item.icon && <Icon name={item.icon} size={16} />}
              {item.label}
            </button>
            {item.note && (
              <p id={`${menuId}-note-${i}`} className="lk-menu-note">
                {item.note}
              </p>
            )}
          </div>
        ),
      )}
    </div>
  );
}

export function Meter({ value, height = 8, tone, active, label }: { value: number | null; height?: number; tone?: boolean; active?: boolean; label: string }) {
  const v = value === null || Number.isNaN(value) ? null : Math.min(100, Math.max(0, value));
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={v === null ? undefined : Math.round(v)}
      aria-busy={active ? true : undefined}
      className={`lk-meter${tone ? " lk-tone" : ""}${active ? " lk-active" : ""}`}
      style={{ height }}
    >
      <div className="lk-meter-fill" style={{ width: v === null ? "0%" : `${v}%` }} />
    </div>
  );
}

export function Title({ japanese, size = 30, children }: { japanese?: boolean; size?: number; children: ReactNode }) {
  return (
    <h1 className={japanese ? "lk-title lk-japanese font-jp" : "lk-title"} style={{ fontSize: size }}>
      {children}
    </h1>
  );
}

/** The product's mark, drawn as strokes so it never depends on a face having its glyph. */
export const PRODUCT_MARK_PATH = "M9.5 4.5v7.5c0 4.2-1.6 6.9-5 8.5M14.5 4v15.5c2.8-.9 4.9-2.7 6.5-5.5";

export function ProductMark({ size = 18 }: { size?: number }) {
  return (
    <svg
      className="lk-product-mark"
      viewBox="0 0 24 24"
      width={size}
      height={size}
      fill="none"
      stroke="currentColor"
      strokeWidth={3}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      <path d={PRODUCT_MARK_PATH} />
    </svg>
  );
}

export function Logo({ size = 20 }: { size?: number }) {
  return (
    <span className="lk-logo" style={{ fontSize: size }}>
      <span className="lk-logo-mark">
        <ProductMark size={size - 2} />
      </span>
      <span className="lk-logo-name">Lurafe</span>
    </span>
  );
}

export const controlClass = "lk-control";

/** A byte count in decimal units. */
export function formatBytes(bytes: number): string {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  if (bytes >= 1e6) return `${Math.round(bytes / 1e6)} MB`;
  return `${Math.max(1, Math.round(bytes / 1e3))} KB`;
}
