// The tool bar at the canvas area's top left, the touch-up bar beside it for the brush, eraser and
// picker, and the side panel's touch-up card.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../bindings/commands";
import { keyLabel, useKeys } from "../../editor/keys";
import { Button, Icon } from "../../kit/kit";
import type { IconName } from "../../kit/icons";
import { dismiss, failed } from "../../state/notices";
import { pageKey, projectKey, refresh } from "../../state/queries";
import { useLurafeStore, type Tool } from "../../state/store";
import type { CardProps } from "./view";

export const TOOLS: readonly Tool[] = ["select", "outline", "box", "mask", "brush", "eraser", "picker", "pan"];
export const TOOL_ICONS: Record<Tool, IconName> = {
  select: "cursor",
  outline: "outline",
  box: "type",
  mask: "mask",
  brush: "brush",
  eraser: "eraser",
  picker: "picker",
  pan: "hand",
};
export const TOUCH_UP_TOOLS: readonly Tool[] = ["brush", "eraser", "picker"];
export const isTouchUp = (tool: Tool) => TOUCH_UP_TOOLS.includes(tool);

export const MIN_BRUSH = 2;
export const MAX_BRUSH = 128;
/** A brush diameter clamped to 2–128 and rounded. */
export const brushDiameter = (d: number) => Math.round(Math.min(MAX_BRUSH, Math.max(MIN_BRUSH, d)));

const hex2 = (n: number) => Math.round(Math.min(255, Math.max(0, n))).toString(16).padStart(2, "0");
/** The brush colour as "#" and six hex digits (upper-case when shown). */
export const colourHex = (c: readonly number[]) => `#${hex2(c[0])}${hex2(c[1])}${hex2(c[2])}`;
/** A native colour input's value as the brush colour, alpha 255; none for a value that is not a colour. */
export function hexColour(value: string): [number, number, number, number] | null {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(value.trim());
  return m ? [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16), 255] : null;
}

export function ToolBar(_: CardProps) {
  const { t } = useTranslation();
  const tool = useLurafeStore((s) => s.tool);
  const keys = useKeys((s) => s.keys);
  return (
    <div role="radiogroup" aria-label={t("lurafe.editor.tools")} className="ed-toolbar" data-canvas-control="" data-testid="tool-bar">
      {TOOLS.map((id) => {
        const label = keyLabel(keys[id]);
        return (
          <button
            key={id}
            type="button"
            role="radio"
            aria-checked={tool === id}
            aria-keyshortcuts={keys[id]}
            aria-label={t(`lurafe.tools.${id}`)}
            title={`${t(`lurafe.tools.${id}Hint`)} (${label})`}
            className={tool === id ? "ed-tool ed-tool-on" : "ed-tool"}
            onClick={() => useLurafeStore.getState().setTool(id)}
          >
            <Icon name={TOOL_ICONS[id]} size={20} />
            <span className="ed-tool-label">{t(`lurafe.tools.${id}`)}</span>
            <kbd className="ed-tool-key">{label}</kbd>
          </button>
        );
      })}
    </div>
  );
}

export function TouchUpBar(_: CardProps) {
  const { t } = useTranslation();
  const tool = useLurafeStore((s) => s.tool);
  const brush = useLurafeStore((s) => s.brush);
  if (!isTouchUp(tool)) return null;
  const hex = colourHex(brush.color);
  const sized = tool === "brush" || tool === "eraser";
  const coloured = tool === "brush" || tool === "picker";
  return (
    <div className="ed-touchup" data-canvas-control="" data-testid="touch-up-bar">
      <strong>{t(`lurafe.tools.${tool}`)}</strong>
      {sized && (
        <label className="ed-touchup-size">
          <span>{t("lurafe.touchUp.size")}</span>
          <input
            type="range"
            min={MIN_BRUSH}
            max={MAX_BRUSH}
            step={1}
            value={brush.diameter}
            aria-label={t("lurafe.touchUp.size")}
            onChange={(e) => useLurafeStore.getState().setBrush({ diameter: brushDiameter(Number(e.target.value)) })}
          />
          <span className="ed-touchup-value">{`${brush.diameter} px`}</span>
        </label>
      )}
      {coloured && (
        <>
          <input
            type="color"
            className="ed-swatch"
            aria-label={t("lurafe.touchUp.colour")}
            value={hex}
            onChange={(e) => {
              const color = hexColour(e.target.value);
              if (color) useLurafeStore.getState().setBrush({ color });
            }}
          />
          <span className="ed-touchup-hex">{hex.toUpperCase()}</span>
          <Button
            kind="secondary"
            height={32}
            icon={tool === "picker" ? "brush" : "picker"}
            aria-label={t(tool === "picker" ? "lurafe.tools.brush" : "lurafe.tools.picker")}
            title={t(tool === "picker" ? "lurafe.tools.brush" : "lurafe.tools.picker")}
            onClick={() => useLurafeStore.getState().setTool(tool === "picker" ? "brush" : "picker")}
          />
        </>
      )}
    </div>
  );
}

/** Clears every paint layer of the shown page with `delete_layers` (called directly). */
export async function clearPaint(page: string, layers: readonly string[]): Promise<void> {
  dismiss(page);
  try {
    await commands.deleteLayers([...layers]);
    await refresh(projectKey, pageKey);
  } catch (e) {
    failed({ action: "clearPaint", page })(e instanceof Error ? e.message : String(e));
  }
}

export function TouchUpCard({ view }: CardProps) {
  const { t } = useTranslation();
  const tool = useLurafeStore((s) => s.tool);
  const [clearing, setClearing] = useState(false);
  if (!isTouchUp(tool)) return null;
  const paint = (view.page?.layers ?? []).filter((l) => l.type === "raster" && l.kind === "paint").map((l) => l.id);
  const page = view.page?.id ?? null;
  return (
    <section className="ed-card" data-testid="touch-up-card">
      <h3>{t("lurafe.touchUp.title")}</h3>
      <p>{t("lurafe.touchUp.hint")}</p>
      <div className="ed-card-actions">
        <Button
          kind="danger"
          height={36}
          disabled={!page || paint.length === 0 || clearing || view.running !== null}
          onClick={() => {
            if (!page) return;
            setClearing(true);
            void clearPaint(page, paint).finally(() => setClearing(false));
          }}
        >
          {t("lurafe.touchUp.clear")}
        </Button>
        <Button kind="secondary" height={36} onClick={() => useLurafeStore.getState().setTool("select")}>
          {t("lurafe.touchUp.done")}
        </Button>
      </div>
      <ul className="ed-touchup-tools">
        {TOUCH_UP_TOOLS.map((id) => (
          <li key={id} className={tool === id ? "ed-on" : undefined}>
            <button type="button" className="ed-touchup-tool" aria-pressed={tool === id} onClick={() => useLurafeStore.getState().setTool(id)}>
              <Icon name={TOOL_ICONS[id]} />
              <span>
                <strong>{t(`lurafe.tools.${id}`)}</strong>
                <span className="lk-hint">{t(`lurafe.tools.${id}Hint`)}</span>
              </span>
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
