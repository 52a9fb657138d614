// The line panel: one selected line's use, source and translation, re-translating it at its price,
// deleting or clearing it, and its lettering.
import { useEffect, useRef, useState } from "react";
import { Trans, useTranslation } from "react-i18next";
import { commands } from "../../../bindings/commands";
import { priceAsked } from "../../../failure";
import { AddTermCard } from "../../../glossary/AddTermCard";
import { TermsInLine } from "../../../glossary/TermsInLine";
import { Button, Checkbox, controlClass, Meter, Tag } from "../../../kit/kit";
import { FailureBox } from "../../../models/FailureBox";
import { ModelPicker } from "../../../models/ModelPicker";
import { formatCredits, modelInForce, modelRecord } from "../../../models/price";
import { PriceDialog } from "../../../models/PriceDialog";
import { pageKey, pagesKey, projectKey, refresh, useModels } from "../../../state/queries";
import { useLurafeStore } from "../../../state/store";
import { changeTyping, commitTyping, startTyping } from "../canvas/typing";
import { LetteringPanel } from "../lettering/LetteringPanel";
import type { EditorView, TextLayer } from "../view";
import { applyText, clearTranslations, deleteLines, setLinesUsed } from "./actions";
import { hasTranslation, inBubble, isDeletable, isScriptNotRead, isTypedBox, isUsed } from "./kinds";
import "./lines.css";

/** A line's price when the model list has none for it. */
export const DEFAULT_LINE_PRICE = 0.1;
export const TERM_MAX = 40;

/** The text a selection of the source offers to the glossary: 1 to 40 characters once trimmed. */
export function termSelection(text: string, start: number, end: number): string | null {
  const picked = text.slice(Math.min(start, end), Math.max(start, end)).trim();
  return picked.length >= 1 && [...picked].length <= TERM_MAX ? picked : null;
}

type Ask = { price: number; over: boolean };
type Status = { kind: "working" | "done"; line: number; model: string } | { kind: "failed"; error: string };

export interface RetranslateDeps {
  /** The source to write first, when it was edited and is not blank. */
  source: string | null;
  layer: string;
  model: string | null;
  agree: number;
}

/**
 * Re-translates one line: an edited source is written first. Resolves with what the panel shows next:
 * done, the dialog again at the price a refusal asked, or the failure.
 */
export async function retranslate(d: RetranslateDeps): Promise<{ kind: "done" } | { kind: "ask"; price: number } | { kind: "failed"; error: string }> {
  try {
    if (d.source) await commands.setSourceText(d.layer, d.source);
    await commands.translateLine(d.layer, d.model, d.agree);
  } catch (e) {
    const error = e instanceof Error ? e.message : String(e);
    const asked = priceAsked(error);
    return asked != null ? { kind: "ask", price: asked } : { kind: "failed", error };
  }
  await refresh(projectKey, pagesKey, pageKey).catch(() => undefined);
  return { kind: "done" };
}

function Line({ view, line, number }: { view: EditorView; line: TextLayer; number: number }) {
  const { t } = useTranslation();
  const page = view.page!.id;
  const running = view.running !== null;
  const typed = isTypedBox(line);
  const notRead = isScriptNotRead(line, view.summary);
  const fromPage = !typed && !notRead;
  const storedSource = line.content.source?.text ?? "";
  const storedTranslation = line.content.translation?.text ?? "";

  const [source, setSource] = useState(storedSource);
  const [translation, setTranslation] = useState(storedTranslation);
  useEffect(() => setSource(storedSource), [storedSource]);
  useEffect(() => setTranslation(storedTranslation), [storedTranslation]);
  const [term, setTerm] = useState<string | null>(null);
  const [acting, setActing] = useState(false);
  const [ask, setAsk] = useState<Ask | null>(null);
  const [status, setStatus] = useState<Status | null>(null);
  const { data: models } = useModels(fromPage);
  const [chosen, setChosen] = useState<string | null>(null);
  const model = chosen ?? modelInForce(view.project.model, models);
  const price = modelRecord(model, models)?.line_price ?? DEFAULT_LINE_PRICE;
  const typing = useLurafeStore((s) => (s.typing?.layer === line.id ? s.typing : null));
  const composing = useRef(false);

  const sourceEdited = source !== storedSource;
  const translationEdited = translation !== storedTranslation;
  const busy = acting || status?.kind === "working";

  const act = (run: () => Promise<unknown>) => {
    setActing(true);
    void run().finally(() => setActing(false));
  };

  const confirm = (agree: number) => {
    setAsk(null);
    const m = model ?? "";
    setStatus({ kind: "working", line: number, model: m });
    const edited = sourceEdited && source.trim() !== "" ? source.trim() : null;
    void retranslate({ source: edited, layer: line.id, model, agree }).then((r) => {
      if (r.kind === "done") setStatus({ kind: "done", line: number, model: m });
      else if (r.kind === "ask") {
        setStatus(null);
        setAsk({ price: r.price, over: r.price > price });
      } else setStatus({ kind: "failed", error: r.error });
    });
  };

  const role = line.content.role;
  const roleText = typed
    ? t("lurafe.textBox.tag")
    : role === "dialogue" || role === "narration" || role === "sfx"
      ? t(role === "sfx" ? "lurafe.editor.roleSfx" : role === "narration" ? "lurafe.editor.roleNarration" : "lurafe.editor.roleDialogue") +
        (inBubble(line, view.page) ? ` · ${t("lurafe.editor.inBubble")}` : "")
      : "";

  const modelName = model ?? "—";
  return (
    <section className="ln-panel" aria-label={t("lurafe.editor.lineOf", { line: number, count: view.lines.length })} data-testid="line-panel">
      <header className="ln-panel-head">
        <h3 className="lk-label">{t("lurafe.editor.lineOf", { line: number, count: view.lines.length })}</h3>
        {roleText && <Tag>{roleText}</Tag>}
      </header>
      <Checkbox
        id="ln-use"
        checked={isUsed(line)}
        disabled={running}
        label={
          <>
            {t("lurafe.editor.useLine")} <span className="lk-hint">{t("lurafe.editor.useLineHint")}</span>
          </>
        }
        onChange={(on) => act(() => setLinesUsed(page, [line.id], view.lines, on))}
      />

      <div className="lk-field">
        {typed || notRead ? (
          <>
            <span className="lk-label">{t("lurafe.editor.source")}</span>
            <p className="ln-nosource">{typed ? t("lurafe.textBox.noSource") : t("lurafe.script.notRead")}</p>
          </>
        ) : (
          <>
            <label className="lk-label" htmlFor="ln-source">
              {t("lurafe.editor.source")}
            </label>
            <textarea
              id="ln-source"
              rows={2}
              className={`${controlClass} ln-text font-jp`}
              value={source}
              onChange={(e) => setSource(e.target.value)}
              onSelect={(e) => {
                const el = e.currentTarget;
                const picked = termSelection(el.value, el.selectionStart, el.selectionEnd);
                if (picked) setTerm(picked);
              }}
            />
            <p className="lk-hint">
              {t("lurafe.editor.sourceHint")} {t("lurafe.term.selectHint")}
            </p>
          </>
        )}
      </div>
      {term && <AddTermCard key={term} text={term} onClose={() => setTerm(null)} />}

      <div className="lk-field">
        <label className="lk-label" htmlFor="ln-translation">
          {typed ? t("lurafe.textBox.text") : t("lurafe.editor.translation")}
        </label>
        {typed ? (
          <textarea
            id="ln-translation"
            rows={3}
            className={`${controlClass} ln-text`}
            value={typing ? typing.text : storedTranslation}
            onFocus={() => startTyping(line.id, storedTranslation, "panel")}
            onChange={(e) => {
              startTyping(line.id, storedTranslation, "panel");
              changeTyping(e.target.value, composing.current);
            }}
            onCompositionStart={() => (composing.current = true)}
            onCompositionEnd={(e) => {
              composing.current = false;
              changeTyping(e.currentTarget.value);
            }}
            onBlur={() => {
              if (useLurafeStore.getState().typing?.from === "panel") void commitTyping();
            }}
          />
        ) : (
          <textarea id="ln-translation" rows={3} className={`${controlClass} ln-text`} value={translation} onChange={(e) => setTranslation(e.target.value)} />
        )}
      </div>

      {fromPage && (
        <>
          <TermsInLine source={storedSource} />
          <ModelPicker
            id="ln-model"
            label={t("lurafe.translation.model")}
            value={model}
            upwards
            disabled={busy}
            priceText={(m) => t("lurafe.models.aLine", { price: formatCredits(m.line_price) })}
            shortPrice={(m) => t("lurafe.models.credit", { price: formatCredits(m.line_price) })}
            onChange={setChosen}
          />
          <Button kind="secondary" disabled={busy || ask !== null || running} onClick={() => setAsk({ price, over: false })}>
            {status?.kind === "working" ? t("lurafe.editor.retranslating") : t("lurafe.editor.retranslate")}
          </Button>
          {status?.kind === "working" && (
            <div role="status" className="ln-status" data-testid="line-status">
              <strong>{t("lurafe.editor.lineWorkingTitle", { line: status.line })}</strong>
              <p>
                <Trans i18nKey="lurafe.editor.lineWorkingHint" values={{ model: status.model }} components={[<strong key="m" />]} />
              </p>
              <Meter value={55} active label={t("lurafe.editor.lineWorkingTitle", { line: status.line })} />
            </div>
          )}
          {status?.kind === "done" && (
            <div role="status" className="ln-status" data-testid="line-status">
              <strong>{t("lurafe.editor.lineDoneTitle", { line: status.line })}</strong>
              <p>
                <Trans i18nKey="lurafe.editor.lineDoneHint" values={{ model: status.model }} components={[<strong key="m" />]} />
              </p>
              <Button kind="ghost" height={32} onClick={() => setStatus(null)}>
                {t("lurafe.editor.close")}
              </Button>
            </div>
          )}
          {status?.kind === "failed" && (
            <FailureBox error={status.error}>
              <Button kind="ghost" height={32} onClick={() => setStatus(null)}>
                {t("lurafe.editor.close")}
              </Button>
            </FailureBox>
          )}
          <p className="lk-hint">{t("lurafe.editor.linePrice", { price: formatCredits(price), model: modelName })}</p>
        </>
      )}

      {!typed && (
        <Button
          disabled={!(sourceEdited || translationEdited) || busy}
          onClick={() =>
            act(() =>
              applyText(page, line.id, number, {
                source: sourceEdited ? source : undefined,
                translation: translationEdited ? translation : undefined,
              }),
            )
          }
        >
          {t("lurafe.editor.apply")}
        </Button>
      )}

      {isDeletable(line, view.summary) ? (
        <Button kind="danger" disabled={busy || running} onClick={() => act(() => deleteLines(page, [line.id], view.lines))}>
          {t("lurafe.editor.deleteLine")}
        </Button>
      ) : (
        <Button kind="secondary" disabled={busy || running || !hasTranslation(line)} onClick={() => act(() => clearTranslations(page, [line.id], view.lines))}>
          {t("lurafe.editor.clearTranslation")}
        </Button>
      )}

      {ask &&
        (ask.over ? (
          <PriceDialog
            title={t("lurafe.price.lineNeeds", { credits: formatCredits(ask.price) })}
            intro={t("lurafe.price.lineOver", { line: number, page: view.pageNumber, price: formatCredits(price), model: modelName })}
            model={model}
            costLabel={t("lurafe.price.rowThisLine")}
            price={ask.price}
            confirm={t("lurafe.editor.paidFixConfirm")}
            width={560}
            onCancel={() => setAsk(null)}
            onConfirm={() => confirm(ask.price)}
          />
        ) : (
          <PriceDialog
            title={t("lurafe.editor.paidFixTitle")}
            intro={t("lurafe.editor.askLineHint", { line: number })}
            model={model}
            price={ask.price}
            confirm={t("lurafe.editor.paidFixConfirm")}
            onCancel={() => setAsk(null)}
            onConfirm={() => confirm(ask.price)}
          />
        ))}

      <LetteringPanel view={view} lines={[line]} />
    </section>
  );
}

/** The selected text lines of the shown page, in selection order. */
export function selectedLines(view: Pick<EditorView, "lines">, selected: readonly string[]): TextLayer[] {
  const byId = new Map(view.lines.map((l) => [l.id, l] as const));
  return selected.map((id) => byId.get(id)).filter((l): l is TextLayer => l !== undefined);
}

export function LinePanel({ view }: { view: EditorView }) {
  const selected = useLurafeStore((s) => s.selectedLayers);
  const lines = selectedLines(view, selected);
  if (!view.page || lines.length !== 1 || !(view.settled || view.summary?.blocked)) return null;
  const line = lines[0];
  const number = view.lines.findIndex((l) => l.id === line.id) + 1;
  // Another line selected: its own status, model choice, dialog and error.
  return <Line key={line.id} view={view} line={line} number={number} />;
}
