// The box a text box is typed in on the canvas: laid over the text box's frame, its glyphs transparent
// (the canvas letters the text through the previews) except while an input method composes.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useLurafeStore } from "../../../state/store";
import { boxStyle, type ScreenBox } from "./place";
import { changeTyping, commitTyping } from "./typing";

/** The first typing of a run shows its card this long. */
export const TYPING_CARD_MS = 4000;
/** The card goes above the box when there is more room than this above it. */
export const CARD_ROOM = 104;

let cardShown = false;
/** For tests: the next typing shows the card again. */
export function resetTypingCard(): void {
  cardShown = false;
}

/** The typing box's font size in CSS pixels: the canvas's size of the text, else a share of the box. */
export function typingFontSize(fontSize: number | undefined, zoom: number, ratio: number, boxHeight: number): number {
  if (fontSize !== undefined && fontSize > 0 && Number.isFinite(fontSize)) return Math.max(8, (fontSize * zoom) / ratio);
  return Math.max(10, boxHeight * 0.36);
}

export function TypingBox({ layer, text, box, zoom, ratio }: { layer: string; text: string; box: ScreenBox; zoom: number; ratio: number }) {
  const { t } = useTranslation();
  const ref = useRef<HTMLTextAreaElement | null>(null);
  const composing = useRef(false);
  const [composingShown, setComposingShown] = useState(false);
  const fontSize = useLurafeStore((s) => s.canvasTexts.get(layer)?.font_size);
  const size = typingFontSize(fontSize, zoom, ratio, box.height);
  const [card, setCard] = useState(() => !cardShown);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus({ preventScroll: true });
    el.setSelectionRange(el.value.length, el.value.length);
    if (!cardShown) {
      cardShown = true;
      const timer = setTimeout(() => setCard(false), TYPING_CARD_MS);
      return () => clearTimeout(timer);
    }
  }, []);

  const outline = Math.max(2, size / 6);
  return (
    <>
      <textarea
        ref={ref}
        className={`cv-typing${composingShown ? " cv-composing" : ""}`}
        data-canvas-control
        aria-label={t("lurafe.textBox.text")}
        spellCheck={false}
        value={text}
        style={{ ...boxStyle(box), fontSize: size, ...(composingShown ? { WebkitTextStroke: `${outline}px #FAFAFA`, paintOrder: "stroke fill" } : {}) }}
        onChange={(e) => {
          setCard(false);
          changeTyping(e.target.value, composing.current);
        }}
        onCompositionStart={() => {
          composing.current = true;
          setComposingShown(true);
        }}
        onCompositionEnd={(e) => {
          composing.current = false;
          setComposingShown(false);
          changeTyping(e.currentTarget.value);
        }}
        onBlur={() => void commitTyping()}
        onKeyDown={(e) => {
          if (e.key !== "Escape") return;
          e.preventDefault();
          e.stopPropagation();
          void commitTyping();
          useLurafeStore.getState().setTool("select");
        }}
      />
      {card && (
        <div className="cv-typing-card" role="status" data-canvas-control style={{ left: box.left, top: box.top > CARD_ROOM ? box.top - CARD_ROOM : box.top + box.height + 8 }}>
          <strong>{t("lurafe.textBox.title")}</strong>
          <span>{t("lurafe.textBox.cardHint")}</span>
        </div>
      )}
    </>
  );
}
