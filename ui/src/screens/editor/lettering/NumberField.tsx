// A number field of the lettering panel: typed values are committed on Enter or on leaving it, a
// stepper change at once; a value it cannot take puts the shown one back.
import { useEffect, useRef, useState, type ChangeEvent } from "react";
import { controlClass } from "../../../kit/kit";

export const shownNumber = (v: number | null) => (v == null ? "" : String(Math.round(v * 1000) / 1000));

export type Parsed = { ok: true; value: number | null } | { ok: false };

/**
 * What a field's text commits: a number within the range, or none for an empty field that has a
 * placeholder; anything else is refused.
 */
export function parseNumber(text: string, min: number, max: number, emptyAllowed: boolean): Parsed {
  const t = text.trim();
  if (t === "") return emptyAllowed ? { ok: true, value: null } : { ok: false };
  const n = Number(t);
  if (!Number.isFinite(n) || n < min || n > max) return { ok: false };
  return { ok: true, value: n };
}

export function NumberField({
  id,
  label,
  value,
  min,
  max,
  step,
  placeholder,
  hint,
  onCommit,
}: {
  id: string;
  label: string;
  /** The value shown; none for an empty field. */
  value: number | null;
  min: number;
  max: number;
  step: number;
  /** With a placeholder, emptying the field commits none. */
  placeholder?: string;
  hint?: React.ReactNode;
  onCommit(value: number | null): void;
}) {
  const shown = shownNumber(value);
  const [text, setText] = useState(shown);
  const last = useRef(shown);
  useEffect(() => {
    setText(shown);
    last.current = shown;
  }, [shown]);

  const commit = (raw: string) => {
    if (raw === last.current) return;
    const parsed = parseNumber(raw, min, max, placeholder !== undefined);
    if (!parsed.ok) {
      setText(shown);
      return;
    }
    last.current = raw;
    onCommit(parsed.value);
  };

  const onChange = (e: ChangeEvent<HTMLInputElement>) => {
    setText(e.target.value);
    // The stepper's arrows (and the arrow keys) change the value without typing: committed at once.
    const kind = (e.nativeEvent as InputEvent).inputType;
    if (!kind) commit(e.target.value);
  };

  return (
    <div className="lk-field lt-number">
      <label className="lk-label" htmlFor={id}>
        {label}
      </label>
      <input
        id={id}
        type="number"
        className={controlClass}
        min={min}
        max={max}
        step={step}
        value={text}
        placeholder={placeholder}
        onChange={onChange}
        onBlur={() => commit(text)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            commit(text);
          }
        }}
      />
      {hint}
    </div>
  );
}
