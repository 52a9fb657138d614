// A glossary's terms as a table, with the term form for adding and editing.
import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import type { Term } from "../bindings/types.gen";
import { Badge, Button, controlClass, Icon } from "../kit/kit";
import { cleanTerm } from "./edit";

export const KINDS = ["name", "place", "term"] as const;

export const blankTerm = (): Term => ({ source: "", target: "", kind: "term", note: "" });

/** The term form: a highlighted row; Enter in Source or Translation saves, Escape cancels. */
export function TermForm({
  initial,
  button,
  onSave,
  onCancel,
  columns,
}: {
  initial: Term;
  button: string;
  /** Resolves true when saved. */
  onSave(term: Term): Promise<boolean>;
  onCancel(): void;
  columns: number;
}) {
  const { t } = useTranslation();
  const [term, setTerm] = useState<Term>(initial);
  const [saving, setSaving] = useState(false);
  const busy = useRef(false);
  const sourceRef = useRef<HTMLInputElement>(null);
  useEffect(() => sourceRef.current?.focus(), []);
  const can = term.source.trim() !== "" && !saving;
  const save = async () => {
    if (busy.current || term.source.trim() === "") return;
    busy.current = true;
    setSaving(true);
    try {
      await onSave(cleanTerm(term));
    } finally {
      busy.current = false;
      setSaving(false);
    }
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      void save();
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onCancel();
    }
  };
  const set = (part: Partial<Term>) => setTerm((x) => ({ ...x, ...part }));
  return (
    <tr className="gl-form" data-testid="term-form">
      <td>
        <input
          ref={sourceRef}
          className={`${controlClass} font-jp gl-source`}
          aria-label={t("lurafe.glossary.source")}
          value={term.source}
          onChange={(e) => set({ source: e.target.value })}
          onKeyDown={onKey}
        />
      </td>
      <td>
        <input className={controlClass} aria-label={t("lurafe.glossary.translation")} value={term.target} onChange={(e) => set({ target: e.target.value })} onKeyDown={onKey} />
      </td>
      <td>
        <select className={controlClass} aria-label={t("lurafe.glossary.kind")} value={(KINDS as readonly string[]).includes(term.kind) ? term.kind : "term"} onChange={(e) => set({ kind: e.target.value })}>
          {KINDS.map((k) => (
            <option key={k} value={k}>
              {t(`lurafe.glossary.kind_${k}`)}
            </option>
          ))}
        </select>
      </td>
      <td colSpan={columns - 3}>
        <div className="gl-form-last">
          <input className={controlClass} aria-label={t("lurafe.glossary.note")} value={term.note} onChange={(e) => set({ note: e.target.value })} />
          <Button height={36} disabled={!can} onClick={() => void save()}>
            {button}
          </Button>
        </div>
      </td>
    </tr>
  );
}

export interface TermEditing {
  /** The add row is open. */
  adding: boolean;
  /** Position of the term being edited. */
  editing: number | null;
  onAdd(term: Term): Promise<boolean>;
  onEdit(index: number, shown: Term, term: Term): Promise<boolean>;
  onDelete(index: number, shown: Term): void;
  onStartEdit(index: number): void;
  onCancel(): void;
}

/** "Edit {{term}}" made once and filled per row: a long table asks the catalog three times, not three times a row. */
export function filler(text: (values: Record<string, string>) => string): (value: string) => string {
  const mark = "\u0000";
  const [before, after = ""] = text({ term: mark }).split(mark);
  return (value) => before + value + after;
}

interface Words {
  kinds: Record<string, string>;
  edit: (term: string) => string;
  remove: (term: string) => string;
}

const TermRow = memo(function TermRow({
  term,
  index,
  words,
  onStartEdit,
  onDelete,
}: {
  term: Term;
  index: number;
  words: Words;
  onStartEdit?: (index: number) => void;
  onDelete?: (index: number, shown: Term) => void;
}) {
  return (
    <tr data-testid="term-row">
      <td className="font-jp gl-source">{term.source}</td>
      <td>{term.target}</td>
      <td>
        <Badge kind="queued">{words.kinds[term.kind] ?? words.kinds.term}</Badge>
      </td>
      <td className="gl-note">{term.note}</td>
      {onStartEdit && onDelete && (
        <td className="gl-actions">
          <Button kind="ghost" height={32} aria-label={words.edit(term.source)} onClick={() => onStartEdit(index)}>
            <Icon name="edit" size={16} />
          </Button>
          <Button kind="ghost" height={32} aria-label={words.remove(term.source)} onClick={() => onDelete(index, term)}>
            <Icon name="trash" size={16} />
          </Button>
        </td>
      )}
    </tr>
  );
});

export function TermTable({ rows, editing }: { rows: readonly { term: Term; index: number }[]; editing?: TermEditing }) {
  const { t, i18n } = useTranslation();
  const columns = editing ? 5 : 4;
  const words = useMemo<Words>(
    () => ({
      kinds: Object.fromEntries(KINDS.map((k) => [k, t(`lurafe.glossary.kind_${k}`)])),
      edit: filler((v) => t("lurafe.glossary.editTerm", v)),
      remove: filler((v) => t("lurafe.glossary.deleteTerm", v)),
    }),
    // The words change with the language.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [t, i18n.language],
  );
  return (
    <table className="gl-table" data-testid="term-table">
      <colgroup>
        <col style={{ width: "22%" }} />
        <col style={{ width: "24%" }} />
        <col style={{ width: 112 }} />
        <col />
        {editing && <col style={{ width: 88 }} />}
      </colgroup>
      <thead>
        <tr>
          <th>{t("lurafe.glossary.source")}</th>
          <th>{t("lurafe.glossary.translation")}</th>
          <th>{t("lurafe.glossary.kind")}</th>
          <th>{t("lurafe.glossary.note")}</th>
          {editing && (
            <th>
              <span className="gl-sr">{t("lurafe.glossary.actions")}</span>
            </th>
          )}
        </tr>
      </thead>
      <tbody>
        {editing?.adding && <TermForm initial={blankTerm()} button={t("lurafe.glossary.add")} onSave={editing.onAdd} onCancel={editing.onCancel} columns={columns} />}
        {rows.map(({ term, index }) =>
          editing?.editing === index ? (
            <TermForm
              key={`edit-${index}`}
              initial={term}
              button={t("lurafe.glossary.save")}
              onSave={(next) => editing.onEdit(index, term, next)}
              onCancel={editing.onCancel}
              columns={columns}
            />
          ) : (
            <TermRow key={index} term={term} index={index} words={words} onStartEdit={editing?.onStartEdit} onDelete={editing?.onDelete} />
          ),
        )}
      </tbody>
    </table>
  );
}
