// The Glossary screen: the list of glossaries beside the editor of the one shown.
import { useCallback, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { Glossary, ProjectSummary, Term } from "../../bindings/types.gen";
import { deleteGlossary, editGlossary, searchTerms, withoutTerm, withTermFirst, withTermReplaced } from "../../glossary/edit";
import { NewGlossaryDialog } from "../../glossary/NewGlossaryDialog";
import { TermTable } from "../../glossary/TermTable";
import { pairLabel } from "../../i18n/languages";
import { Button, controlClass, Dialog, Field, Icon, Menu, Title } from "../../kit/kit";
import { useGlossaries, useProjects } from "../../state/queries";
import { useLurafeStore } from "../../state/store";
import "./glossary.css";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The shelf's projects that use a glossary. */
export function usersOf(projects: readonly Pick<ProjectSummary, "name" | "glossary">[] | undefined, id: string): string[] {
  return (projects ?? []).filter((p) => p.glossary === id).map((p) => p.name);
}

function RenameDialog({ glossary, onClose }: { glossary: Glossary; onClose(): void }) {
  const { t } = useTranslation();
  const [name, setName] = useState(glossary.name);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    if (!name.trim() || saving) return;
    setSaving(true);
    setError(null);
    try {
      await editGlossary(glossary.id, (g) => ({ ...g, name }), glossary);
      onClose();
    } catch (e) {
      setError(message(e));
    } finally {
      setSaving(false);
    }
  };
  return (
    <Dialog
      title={t("lurafe.glossary.rename")}
      onClose={onClose}
      actions={
        <>
          <Button kind="secondary" onClick={onClose}>
            {t("lurafe.import.cancel")}
          </Button>
          <Button disabled={!name.trim() || saving} onClick={() => void save()}>
            {t("lurafe.glossary.save")}
          </Button>
        </>
      }
    >
      <Field id="rename-glossary" label={t("lurafe.glossary.name")} error={error ?? undefined}>
        <input
          id="rename-glossary"
          autoFocus
          className={`${controlClass} font-jp`}
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void save();
          }}
        />
      </Field>
    </Dialog>
  );
}

function GlossaryEditor({ glossary, users }: { glossary: Glossary; users: string[] }) {
  const { t } = useTranslation();
  const [search, setSearch] = useState("");
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [menu, setMenu] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const moreRef = useRef<HTMLButtonElement>(null);
  const rows = useMemo(() => searchTerms(glossary.terms, search), [glossary.terms, search]);

  // Every change of the terms goes through here; the views show what the core answers.
  const shown = useRef(glossary);
  shown.current = glossary;
  const saveTerms = useCallback(async (change: (terms: readonly Term[]) => Term[]): Promise<boolean> => {
    const g = shown.current;
    setError(null);
    useLurafeStore.setState({ openGlossary: g.id });
    try {
      await editGlossary(g.id, (x) => ({ ...x, terms: change(x.terms) }), g);
      return true;
    } catch (e) {
      setError(message(e));
      return false;
    }
  }, []);
  // Stable, so the rows that did not change are not drawn again.
  const onDelete = useCallback((index: number, term: Term) => void saveTerms((terms) => withoutTerm(terms, index, term)), [saveTerms]);
  const onStartEdit = useCallback((index: number) => setEditing(index), []);

  const remove = () => {
    setDeleting(false);
    useLurafeStore.setState({ openGlossary: null });
    deleteGlossary(glossary.id).catch((e: unknown) => setError(message(e)));
  };

  return (
    <section className="gl-editor" data-testid="glossary-editor">
      <header className="gl-head">
        <div>
          <h2 className="font-jp gl-name">{glossary.name}</h2>
          <p className="gl-muted">
            {pairLabel(t, glossary.source_lang, glossary.target_lang)} · {users.length ? t("lurafe.glossary.usedBy", { names: users.join(", ") }) : t("lurafe.glossary.unused")}
          </p>
        </div>
        <div className="gl-more">
          <button ref={moreRef} type="button" className="lk-button lk-ghost" style={{ height: 40 }} aria-label={t("lurafe.glossary.more")} aria-haspopup="menu" aria-expanded={menu} onClick={() => setMenu((m) => !m)}>
            <Icon name="more" />
          </button>
          {menu && (
            <div className="gl-menu">
              <Menu
                anchor={moreRef}
                onClose={() => setMenu(false)}
                items={[
                  { icon: "edit", label: t("lurafe.glossary.rename"), onSelect: () => setRenaming(true) },
                  null,
                  { icon: "trash", label: t("lurafe.glossary.delete"), danger: true, onSelect: () => setDeleting(true) },
                ]}
              />
            </div>
          )}
        </div>
      </header>
      <div className="gl-tools">
        <label className="gl-find">
          <span className="lk-label">{t("lurafe.glossary.find")}</span>
          <input type="search" className={controlClass} placeholder={t("lurafe.glossary.find")} value={search} onChange={(e) => setSearch(e.target.value)} />
        </label>
        <Button icon="plus" height={40} disabled={adding} onClick={() => setAdding(true)}>
          {t("lurafe.glossary.addTerm")}
        </Button>
      </div>
      <TermTable
        rows={rows}
        editing={{
          adding,
          editing,
          onAdd: async (term) => {
            const ok = await saveTerms((terms) => withTermFirst(terms, term));
            if (ok) setAdding(false);
            return ok;
          },
          onEdit: async (index, shown, term) => {
            const ok = await saveTerms((terms) => withTermReplaced(terms, index, shown, term));
            if (ok) setEditing(null);
            return ok;
          },
          onDelete,
          onStartEdit,
          onCancel: () => {
            setAdding(false);
            setEditing(null);
          },
        }}
      />
      {error && (
        <p role="alert" className="lk-error" data-testid="glossary-error">
          {error}
        </p>
      )}
      <p className="gl-muted">{t("lurafe.glossary.fromNow")}</p>
      {renaming && <RenameDialog glossary={glossary} onClose={() => setRenaming(false)} />}
      {deleting && (
        <Dialog
          title={t("lurafe.glossary.deleteTitle", { name: glossary.name })}
          onClose={() => setDeleting(false)}
          actions={
            <>
              <Button kind="secondary" onClick={() => setDeleting(false)}>
                {t("lurafe.import.cancel")}
              </Button>
              <Button kind="danger" icon="trash" onClick={remove}>
                {t("lurafe.glossary.delete")}
              </Button>
            </>
          }
        >
          <p>{t("lurafe.glossary.deleteBody", { count: glossary.terms.length })}</p>
        </Dialog>
      )}
    </section>
  );
}

export function GlossaryScreen() {
  const { t } = useTranslation();
  const glossaries = useGlossaries();
  const projects = useProjects();
  const openGlossary = useLurafeStore((s) => s.openGlossary);
  const [creating, setCreating] = useState(false);
  const list = glossaries.data ?? [];
  const shown = list.find((g) => g.id === openGlossary) ?? list[0] ?? null;
  const newButton = (
    <Button icon="plus" height={40} onClick={() => setCreating(true)}>
      {t("lurafe.glossary.new")}
    </Button>
  );
  return (
    <main className="gl" data-testid="view-glossary">
      <header className="gl-top">
        <Title>{t("lurafe.glossary.title")}</Title>
        {newButton}
      </header>
      {glossaries.data && list.length === 0 && (
        <div className="gl-empty" data-testid="glossary-empty">
          <p>{t("lurafe.glossary.empty")}</p>
          {newButton}
        </div>
      )}
      {shown && (
        <div className="gl-body">
          <nav className="gl-list" aria-label={t("lurafe.glossary.list")}>
            <h2 className="lk-label">{t("lurafe.glossary.list")}</h2>
            {list.map((g) => {
              const users = usersOf(projects.data, g.id).length;
              const current = g.id === shown.id;
              return (
                <button
                  key={g.id}
                  type="button"
                  className={current ? "gl-entry gl-entry-on" : "gl-entry"}
                  aria-current={current ? "true" : undefined}
                  onClick={() => useLurafeStore.setState({ openGlossary: g.id })}
                >
                  <strong className="font-jp">{g.name}</strong>
                  <span className="gl-muted">{pairLabel(t, g.source_lang, g.target_lang)}</span>
                  <span className="gl-entry-foot">
                    <span>{t("lurafe.glossary.terms", { count: g.terms.length })}</span>
                    <span>{users ? t("lurafe.glossary.projects", { count: users }) : t("lurafe.glossary.unused")}</span>
                  </span>
                </button>
              );
            })}
          </nav>
          <GlossaryEditor key={shown.id} glossary={shown} users={usersOf(projects.data, shown.id)} />
        </div>
      )}
      {creating && <NewGlossaryDialog onClose={() => setCreating(false)} />}
    </main>
  );
}
