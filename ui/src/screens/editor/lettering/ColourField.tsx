// A colour field: a swatch that opens the colour popover (shade square, hue, a colour taken from the
// page, RGB fields and a few swatches) and the colour as hex text.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useTranslation } from "react-i18next";
import { controlClass, Icon } from "../../../kit/kit";
import { useLurafeStore } from "../../../state/store";
import { followHsv, hsvToRgba, parseHex, rgbaToHsv, SWATCHES, toHex, type Hsv, type Rgba } from "./colour";

function TextCommit({ id, label, shown, accept, className }: { id: string; label: string; shown: string; accept(text: string): boolean; className?: string }) {
  const [text, setText] = useState(shown);
  useEffect(() => setText(shown), [shown]);
  const commit = () => {
    if (text === shown) return;
    if (!accept(text)) setText(shown);
  };
  return (
    <input
      id={id}
      aria-label={label}
      className={className ?? controlClass}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          commit();
        }
      }}
    />
  );
}

const clamp01 = (n: number) => Math.min(1, Math.max(0, n));

export function ColourField({
  id,
  label,
  value,
  mixed,
  onChange,
}: {
  id: string;
  label: string;
  /** None: no colour (drawn as a red stroke). */
  value: Rgba | null;
  /** The lines differ: the text shows "—". */
  mixed?: boolean;
  onChange(color: Rgba): void;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [hsv, setHsv] = useState<Hsv>(() => rgbaToHsv(value ?? [0, 0, 0, 255]));
  const dragging = useRef(false);
  const hsvRef = useRef(hsv);
  hsvRef.current = hsv;
  const popRef = useRef<HTMLDivElement>(null);
  const swatchRef = useRef<HTMLButtonElement>(null);
  const squareRef = useRef<HTMLDivElement>(null);
  const sampling = useLurafeStore((s) => s.sampling);
  const mySampler = useRef<((c: Rgba) => void) | null>(null);
  const isSampling = sampling !== null && sampling === mySampler.current;

  const currentHex = value ? toHex(value) : null;
  const commit = (c: Rgba) => {
    if (toHex(c) !== currentHex) onChange([c[0], c[1], c[2], 255]);
  };

  // A colour from outside is followed unless a drag is on, keeping the hue of a grey.
  useEffect(() => {
    if (!dragging.current && value) setHsv((held) => followHsv(held, value));
  }, [value?.[0], value?.[1], value?.[2]]); // eslint-disable-line react-hooks/exhaustive-deps

  const stopSampling = () => {
    if (mySampler.current && useLurafeStore.getState().sampling === mySampler.current) useLurafeStore.setState({ sampling: null });
    mySampler.current = null;
  };
  const startSampling = () => {
    const sampler = (c: readonly number[]) => {
      stopSampling();
      commit([c[0], c[1], c[2], 255]);
    };
    mySampler.current = sampler;
    useLurafeStore.setState({ sampling: sampler });
  };
  const close = () => {
    stopSampling();
    setOpen(false);
  };
  const closeRef = useRef(close);
  closeRef.current = close;
  const commitRef = useRef(commit);
  commitRef.current = commit;

  useEffect(() => () => stopSampling(), []); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      const s = useLurafeStore.getState().sampling;
      if (s !== null && s === mySampler.current) return;
      // A press on the swatch is left to its own toggle.
      const target = e.target as Node;
      if (swatchRef.current?.contains(target)) return;
      if (popRef.current && !popRef.current.contains(target)) closeRef.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      const s = useLurafeStore.getState().sampling;
      if (s !== null && s === mySampler.current) stopSampling();
      else closeRef.current();
    };
    document.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps

  const shade = (e: ReactPointerEvent) => {
    const box = squareRef.current?.getBoundingClientRect();
    if (!box || box.width <= 0 || box.height <= 0) return;
    const s = clamp01((e.clientX - box.left) / box.width);
    const v = 1 - clamp01((e.clientY - box.top) / box.height);
    setHsv((held) => ({ ...held, s, v }));
  };
  const endDrag = () => {
    if (!dragging.current) return;
    dragging.current = false;
    commitRef.current(hsvToRgba(hsvRef.current));
  };

  const preview = open ? hsvToRgba(hsv) : value;
  const swatchStyle = preview ? { background: toHex(preview) } : undefined;
  const channel = (i: 0 | 1 | 2, name: string) => (
    <TextCommit
      id={`${id}-${name}`}
      label={name}
      className={`${controlClass} lt-channel`}
      shown={value ? String(value[i]) : ""}
      accept={(text) => {
        if (!/^\d{1,3}$/.test(text.trim())) return false;
        const n = Number(text.trim());
        if (n > 255) return false;
        const c: Rgba = value ? [value[0], value[1], value[2], 255] : [0, 0, 0, 255];
        c[i] = n;
        commit(c);
        return true;
      }}
    />
  );

  return (
    <div className="lt-colour" data-testid={`colour-${id}`}>
      <div className="lt-colour-row">
        <button
          ref={swatchRef}
          type="button"
          className={value ? "lt-swatch" : "lt-swatch lt-swatch-none"}
          style={swatchStyle}
          aria-label={t("lurafe.editor.pickColour", { name: label })}
          aria-expanded={open}
          onClick={() => (open ? close() : setOpen(true))}
        />
        <TextCommit
          id={id}
          label={label}
          shown={mixed ? "—" : (currentHex ?? "")}
          accept={(text) => {
            const c = parseHex(text);
            if (!c) return false;
            commit(c);
            return true;
          }}
        />
      </div>
      {open && (
        <div ref={popRef} className="lt-popover" role="dialog" aria-label={label} data-ui="">
          <div
            ref={squareRef}
            className="lt-shade"
            role="slider"
            aria-label={t("lurafe.editor.colourShade")}
            aria-valuenow={Math.round(hsv.s * 100)}
            tabIndex={0}
            style={{ background: `linear-gradient(to top, #000, transparent), linear-gradient(to right, #fff, ${toHex(hsvToRgba({ h: hsv.h, s: 1, v: 1 }))})` }}
            onPointerDown={(e) => {
              dragging.current = true;
              e.currentTarget.setPointerCapture?.(e.pointerId);
              shade(e);
            }}
            onPointerMove={(e) => dragging.current && shade(e)}
            onPointerUp={endDrag}
            onPointerCancel={endDrag}
          >
            <span className="lt-shade-mark" style={{ left: `${hsv.s * 100}%`, top: `${(1 - hsv.v) * 100}%` }} />
          </div>
          <input
            type="range"
            className="lt-hue"
            aria-label={t("lurafe.editor.colourHue")}
            min={0}
            max={359}
            step={1}
            value={Math.round(hsv.h) % 360}
            onPointerDown={() => (dragging.current = true)}
            onChange={(e) => {
              const h = Number(e.target.value);
              setHsv((held) => ({ ...held, h }));
              if (!dragging.current) commit(hsvToRgba({ ...hsvRef.current, h }));
            }}
            onPointerUp={endDrag}
            onBlur={endDrag}
          />
          <button type="button" className="lt-sample" aria-pressed={isSampling} onClick={() => (isSampling ? stopSampling() : startSampling())}>
            <Icon name="picker" size={16} />
            {t("lurafe.editor.colourFromPage")}
          </button>
          {isSampling && <p className="lk-hint">{t("lurafe.editor.colourFromPageHint")}</p>}
          <div className="lt-channels">
            {channel(0, "R")}
            {channel(1, "G")}
            {channel(2, "B")}
          </div>
          <div className="lt-swatches">
            {SWATCHES.map((hex) => (
              <button key={hex} type="button" className="lt-swatch" style={{ background: hex }} aria-label={hex} onClick={() => commit(parseHex(hex)!)} />
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
