// The lettering panel: font, size, weight, colours and outline of one or several lines.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { call, commands } from "../../../bindings/commands";
import type { FontFamily, TextState, Typography } from "../../../bindings/types.gen";
import { FontPicker, isComputerFont } from "../../../fonts/FontPicker";
import { builtInFamily } from "../../../fonts/fonts";
import { Button, Checkbox, Choice, Icon } from "../../../kit/kit";
import type { IconName } from "../../../kit/icons";
import { failed } from "../../../state/notices";
import { pageKey, projectKey, refresh, useFonts } from "../../../state/queries";
import { useLurafeStore } from "../../../state/store";
import type { CardProps, TextLayer } from "../view";
import { ColourField } from "./ColourField";
import type { Rgba } from "./colour";
import { NumberField } from "./NumberField";
import {
  BLACK,
  BOLD,
  fitChange,
  italicOffered,
  isVertical,
  outlineChange,
  outlineColourChange,
  outlineShown,
  REGULAR,
  shownAlignment,
  shownTypography,
  shownWeight,
  sizeFeedback,
  TypographyWriter,
  weightsOffered,
  WHITE,
  type Changes,
  type OutlineShown,
} from "./typography";
import "./lettering.css";

const OUTLINE_WIDTHS = [1, 2, 3, 4, 6, 8];
const DEFAULT_LINE_HEIGHT = 1.2;
const DEFAULT_LETTER_SPACING = 0;

/** The panel's writer of the lines' records; what it holds is forgotten when the set of lines changes. */
function useWriter(lines: readonly TextLayer[], page: string | null) {
  const latest = useRef({ lines, page });
  latest.current = { lines, page };
  const writer = useMemo(
    () =>
      new TypographyWriter({
        lines: () => latest.current.lines,
        write: (updates) => call(commands.setTypography, updates),
        reload: () => refresh(projectKey, pageKey),
        failed: (e) => failed({ action: "lettering", page: latest.current.page })(e),
      }),
    [],
  );
  const key = lines.map((l) => l.id).join(" ");
  const first = useRef(true);
  useEffect(() => {
    if (first.current) first.current = false;
    else writer.reset();
  }, [key, writer]);
  const pending = useSyncExternalStore(
    (l) => writer.subscribe(l),
    () => writer.pending(),
  );
  return { writer, pending };
}

function familyLabel(t: (k: string) => string, family: FontFamily | undefined): string {
  if (!family) return "";
  if (isComputerFont(family)) return t("lurafe.editor.fonts_computer");
  const role = ["dialogue", "narration", "sfx"].includes(family.role) ? family.role : "dialogue";
  return t(`lurafe.editor.fonts_role_${role}`);
}

const weightLabel = (t: (k: string, o?: Record<string, unknown>) => string, w: number) =>
  w === REGULAR ? t("lurafe.editor.regular") : w === BOLD ? t("lurafe.editor.bold") : t("lurafe.editor.weightN", { weight: w });

/** A choice of one option is shown as that option, titled so. */
function OneOrChoice<T extends string>({
  name,
  value,
  options,
  onChange,
}: {
  name: string;
  value: T | "";
  options: { value: T; label: string }[];
  onChange(v: T): void;
}) {
  const { t } = useTranslation();
  if (options.length === 1)
    return (
      <span className="lt-only" title={t("lurafe.editor.onlyFace")}>
        {options[0].label}
      </span>
    );
  return <Choice<T | ""> name={name} value={value} options={options} onChange={(v) => v !== "" && onChange(v)} />;
}

function Opacity({ lines, page }: { lines: readonly TextLayer[]; page: string | null }) {
  const { t } = useTranslation();
  const start = Math.round((lines[0]?.visibility?.opacity ?? 1) * 100);
  const [value, setValue] = useState(start);
  const written = useRef(start);
  useEffect(() => {
    setValue(start);
    written.current = start;
  }, [start, lines.map((l) => l.id).join(" ")]); // eslint-disable-line react-hooks/exhaustive-deps
  const release = () => {
    if (value === written.current) return;
    written.current = value;
    const ids = lines.map((l) => l.id);
    call(commands.setVisibility, ids, null, value / 100)
      .then(() => refresh(projectKey, pageKey))
      .catch((e) => failed({ action: "opacity", page })(e));
  };
  return (
    <div className="lk-field">
      <label className="lk-label" htmlFor="lt-opacity">
        {t("lurafe.editor.opacity")} <span className="lt-value">{value}%</span>
      </label>
      <input
        id="lt-opacity"
        type="range"
        min={10}
        max={100}
        step={5}
        value={value}
        onChange={(e) => setValue(Number(e.target.value))}
        onPointerUp={release}
        onKeyUp={release}
        onBlur={release}
      />
    </div>
  );
}

export function LetteringPanel({ view, lines }: CardProps & { lines: readonly TextLayer[] }) {
  const { t } = useTranslation();
  const page = view.page?.id ?? null;
  const { writer, pending } = useWriter(lines, page);
  const fonts = useFonts();
  const texts = useLurafeStore((s) => s.canvasTexts);
  const [picking, setPicking] = useState(false);
  if (lines.length === 0) return null;

  const single = lines.length === 1;
  const reference = lines[0];
  const state: TextState | undefined = texts.get(reference.id);
  const { values, mixed } = shownTypography(lines, pending);
  const change = (c: Changes) => writer.change(c);
  const language = view.project.target_language ?? "en";
  const fontName = values.preferred_font ?? builtInFamily(language);
  const family = fonts.data?.find((f) => f.name === fontName);

  const offered = weightsOffered(family);
  const weight = shownWeight(values.font_weight, offered);
  const weightOptions = (offered.includes(weight) ? offered : [...offered, weight].sort((a, b) => a - b)).map((w) => ({
    value: String(w),
    label: weightLabel(t, w),
  }));
  const italic = italicOffered(family, values.font_style);
  const styleOptions = [{ value: "normal" as const, label: t("lurafe.editor.regular") }, ...(italic ? [{ value: "italic" as const, label: t("lurafe.editor.italic") }] : [])];
  const style = values.font_style === "italic" || values.font_style === "oblique" ? "italic" : "normal";

  const vertical = isVertical(values, state);
  const alignment = shownAlignment(values, vertical);
  const feedback = sizeFeedback(values, state);
  const outline = outlineShown(values.stroke_width);
  const drawnIn = (name: string | null | undefined) => name ?? builtInFamily(language);

  const sizeHint = feedback ? (
    feedback.kind === "overflow" ? (
      <p role="alert" className="lk-error">
        {t("lurafe.editor.doesNotFit")}
      </p>
    ) : (
      <p className="lk-hint">{t("lurafe.editor.setAt", { size: feedback.size })}</p>
    )
  ) : undefined;

  const alignOptions: { value: NonNullable<Typography["alignment"]>; icon: IconName; label: string }[] = [
    { value: "Start", icon: "alignLeft", label: t(vertical ? "lurafe.editor.alignTop" : "lurafe.editor.alignLeft") },
    { value: "Center", icon: "alignCenter", label: t(vertical ? "lurafe.editor.alignMiddle" : "lurafe.editor.alignCenter") },
    { value: "End", icon: "alignRight", label: t(vertical ? "lurafe.editor.alignBottom" : "lurafe.editor.alignRight") },
  ];

  const outlineValue = mixed.has("stroke_width") ? "" : String(outline);
  const widths = typeof outline === "number" && !OUTLINE_WIDTHS.includes(outline) ? [...OUTLINE_WIDTHS, outline].sort((a, b) => a - b) : OUTLINE_WIDTHS;

  const fillBox = () => {
    call(
      commands.fillBox,
      lines.map((l) => l.id),
    )
      .then(() => refresh(projectKey, pageKey))
      .catch((e) => failed({ action: "lettering", page })(e));
  };

  return (
    <section className="lt" aria-label={t("lurafe.editor.lettering")} data-testid="lettering-panel">
      {!single && (
        <div className="lt-several" data-testid="lines-selected">
          <strong>{t("lurafe.editor.linesSelected", { count: lines.length })}</strong>
          <p className="lk-hint">{t("lurafe.editor.linesSelectedHint")}</p>
          <Button kind="secondary" height={32} onClick={() => useLurafeStore.getState().selectLayers([reference.id])}>
            {t("lurafe.editor.close")}
          </Button>
        </div>
      )}
      <header className="lt-head">
        <h3 className="lk-label">{t("lurafe.editor.lettering")}</h3>
        <span className="lk-hint">{t("lurafe.editor.spacingNote")}</span>
      </header>

      <div className="lk-field">
        <span className="lk-label">{t("lurafe.editor.font")}</span>
        <button type="button" className="lk-control lt-font" aria-label={t("lurafe.editor.chooseFont")} onClick={() => setPicking(true)}>
          <strong data-testid="font-name">{mixed.has("preferred_font") ? "—" : fontName}</strong>
          <span className="lt-font-where">{mixed.has("preferred_font") ? "" : familyLabel(t, family)}</span>
        </button>
        {single && state?.missing_font && <p className="lk-hint">{t("lurafe.editor.fontMissing", { font: state.missing_font, family: drawnIn(state.missing_drawn) })}</p>}
        {single && state && state.fallback_characters !== "" && (
          <p className="lk-hint">{t("lurafe.editor.fallback", { font: fontName, characters: state.fallback_characters, family: drawnIn(state.fallback_family) })}</p>
        )}
      </div>
      {picking && (
        <FontPicker
          text={reference.content.translation?.text ?? ""}
          current={mixed.has("preferred_font") ? null : fontName}
          onPick={(name) => {
            setPicking(false);
            change({ preferred_font: name });
          }}
          onClose={() => setPicking(false)}
        />
      )}

      <div className="lt-row">
        <NumberField
          id="lt-size"
          label={t("lurafe.editor.size")}
          value={mixed.has("size") || values.size == null ? null : Math.round(values.size)}
          min={4}
          max={400}
          step={1}
          placeholder={mixed.has("size") ? "—" : t("lurafe.editor.sizeFill")}
          hint={sizeHint}
          onCommit={(v) => change(v == null ? { size: null, auto_fit: true } : { size: Math.round(v) })}
        />
      </div>
      <div className="lk-field">
        <div className="lt-row">
          <Checkbox
            id="lt-fit"
            checked={values.auto_fit}
            label={t("lurafe.editor.autoFit")}
            onChange={(on) => change(fitChange(on, values.size == null ? null : Math.round(values.size), state))}
          />
          <Button kind="secondary" height={32} onClick={fillBox}>
            {t("lurafe.editor.fillBox")}
          </Button>
        </div>
      </div>

      <div className="lt-row">
        <div className="lk-field">
          <span className="lk-label">{t("lurafe.editor.weight")}</span>
          <OneOrChoice
            name={t("lurafe.editor.weight")}
            value={mixed.has("font_weight") ? "" : String(weight)}
            options={weightOptions}
            onChange={(w) => change({ font_weight: Number(w) })}
          />
        </div>
        <div className="lk-field">
          <span className="lk-label">{t("lurafe.editor.style")}</span>
          <OneOrChoice
            name={t("lurafe.editor.style")}
            value={mixed.has("font_style") ? "" : style}
            options={styleOptions}
            onChange={(s) => change({ font_style: s })}
          />
        </div>
      </div>

      <div className="lk-field">
        <span className="lk-label">{t("lurafe.editor.direction")}</span>
        <Choice<string>
          name={t("lurafe.editor.direction")}
          value={mixed.has("writing_mode") ? "" : (values.writing_mode ?? "auto")}
          options={[
            { value: "Horizontal", label: t("lurafe.editor.horizontal") },
            { value: "Vertical", label: t("lurafe.editor.vertical") },
            { value: "auto", label: t("lurafe.editor.directionAuto") },
          ]}
          onChange={(v) => change({ writing_mode: v === "auto" ? null : (v as Typography["writing_mode"]) })}
        />
        {values.writing_mode == null && !mixed.has("writing_mode") && state && (
          <p className="lk-hint">{t("lurafe.editor.directionAutoIs", { direction: t(state.vertical ? "lurafe.editor.vertical" : "lurafe.editor.horizontal") })}</p>
        )}
      </div>

      <div className="lk-field">
        <span className="lk-label">{t("lurafe.editor.align")}</span>
        <Choice<string>
          name={t("lurafe.editor.align")}
          value={mixed.has("alignment") ? "" : alignment}
          options={alignOptions.map((o) => ({
            value: o.value,
            label: (
              <span className="lt-align" title={o.label}>
                <Icon name={o.icon} size={16} />
                <span className="lt-hidden">{o.label}</span>
              </span>
            ),
          }))}
          onChange={(v) => change({ alignment: v as Typography["alignment"] })}
        />
      </div>

      <div className="lt-row">
        <NumberField
          id="lt-line-height"
          label={t(vertical ? "lurafe.editor.columnSpacing" : "lurafe.editor.lineSpacing")}
          value={mixed.has("line_height") ? null : (values.line_height ?? DEFAULT_LINE_HEIGHT)}
          min={0.5}
          max={5}
          step={0.05}
          placeholder={mixed.has("line_height") ? "—" : undefined}
          onCommit={(v) => change({ line_height: v ?? DEFAULT_LINE_HEIGHT })}
        />
        <NumberField
          id="lt-letter-spacing"
          label={t("lurafe.editor.letterSpacing")}
          value={mixed.has("letter_spacing") ? null : (values.letter_spacing ?? DEFAULT_LETTER_SPACING)}
          min={-0.5}
          max={2}
          step={0.05}
          placeholder={mixed.has("letter_spacing") ? "—" : undefined}
          onCommit={(v) => change({ letter_spacing: v ?? DEFAULT_LETTER_SPACING })}
        />
      </div>

      <div className="lk-field">
        <label className="lk-label" htmlFor="lt-outline-width">
          {t("lurafe.editor.outlineWidth")}
        </label>
        <select
          id="lt-outline-width"
          className="lk-control"
          value={outlineValue}
          onChange={(e) => {
            const v = e.target.value;
            if (v === "") return;
            const choice: OutlineShown = v === "auto" || v === "none" ? v : Number(v);
            change(outlineChange(choice, values.stroke_color));
          }}
        >
          {outlineValue === "" && <option value="">—</option>}
          <option value="auto">{t("lurafe.editor.outlineAuto")}</option>
          <option value="none">{t("lurafe.editor.outlineNone")}</option>
          {widths.map((w) => (
            <option key={w} value={String(w)}>
              {`${w} px`}
            </option>
          ))}
        </select>
      </div>

      <div className="lt-row">
        <div className="lk-field">
          <span className="lk-label">{t("lurafe.editor.colour")}</span>
          <ColourField
            id="lt-colour"
            label={t("lurafe.editor.colour")}
            value={values.color ?? BLACK}
            mixed={mixed.has("color")}
            onChange={(c: Rgba) => change({ color: c })}
          />
        </div>
        <div className="lk-field">
          <span className="lk-label">{t("lurafe.editor.outline")}</span>
          <ColourField
            id="lt-outline"
            label={t("lurafe.editor.outline")}
            value={outline === "none" ? null : (values.stroke_color ?? WHITE)}
            mixed={mixed.has("stroke_color")}
            onChange={(c: Rgba) => change(outlineColourChange(c, values.stroke_width))}
          />
        </div>
      </div>

      <Opacity lines={lines} page={page} />
    </section>
  );
}
