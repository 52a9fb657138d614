// Project settings: the translation context (story, characters, glossary, notes) edited on working
// copies and saved with Done, and the project's general settings, which apply at once.
import { memo, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { call, commands } from "../../bindings/commands";
import type { Character, Glossary, ProjectInfo, Story } from "../../bindings/types.gen";
import { NewGlossaryDialog } from "../../glossary/NewGlossaryDialog";
import { GlossarySelect } from "../../glossary/GlossarySelect";
import { TermTable } from "../../glossary/TermTable";
import { targetLabel } from "../../i18n/languages";
import { Button, Checkbox, controlClass, Field, Icon, Meter, Title } from "../../kit/kit";
import { ModelPicker, perPageText } from "../../models/ModelPicker";
import { modelInForce } from "../../models/price";
import { firstRunning } from "../../state/jobs";
import {
  coverKey,
  nameTaken,
  pageKey,
  pagesKey,
  projectKey,
  projectsKey,
  queryClient,
  refresh,
  useCover,
  useGlossaries,
  useModels,
  useProject,
  useProjects,
} from "../../state/queries";
import { useLurafeStore } from "../../state/store";
import {
  BACKGROUND_LIMIT,
  codePoints,
  completeStory,
  CONTEXT_LIMIT,
  contextSize,
  emptyCharacter,
  formatSize,
  glossarySize,
  NOTES_LIMIT,
  saveContext,
  saveProjectSettings,
  useProjectContext,
  type Sizes,
} from "./context";
import "./projectSettings.css";

export const PROJECT_TABS = ["story", "characters", "glossary", "general"] as const;
export type ProjectTab = (typeof PROJECT_TABS)[number];
const isTab = (v: string): v is ProjectTab => (PROJECT_TABS as readonly string[]).includes(v);

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const number = formatSize;

const SentPanel = memo(function SentPanel({ sizes }: { sizes: Sizes }) {
  const { t } = useTranslation();
  const parts = [
    ["story", sizes.story],
    ["characters", sizes.characters],
    ["glossary", sizes.glossary],
    ["notes", sizes.notes],
  ] as const;
  return (
    <aside className="ps-sent" aria-label={t("lurafe.context.sent")} data-testid="context-sizes">
      <h2>{t("lurafe.context.sent")}</h2>
      <p className="lk-hint">{t("lurafe.context.sentHint")}</p>
      <dl>
        {parts.map(([part, size]) => (
          <div key={part} data-part={part}>
            <dt>{t(`lurafe.context.part_${part}`)}</dt>
            <dd>{number(size)}</dd>
          </div>
        ))}
        <div className="ps-total" data-part="total">
          <dt>{t("lurafe.context.total")}</dt>
          <dd>
            {number(sizes.total)} / {t("lurafe.context.characters", { count: CONTEXT_LIMIT, value: number(CONTEXT_LIMIT) })}
          </dd>
        </div>
      </dl>
      <Meter value={Math.min(100, (sizes.total / CONTEXT_LIMIT) * 100)} label={t("lurafe.context.total")} />
      {sizes.tooLong && (
        <p role="alert" className="lk-error" data-testid="context-too-long">
          {t("lurafe.context.tooLong")}
        </p>
      )}
    </aside>
  );
});

function Counted({ n, limit }: { n: number; limit: number }) {
  return (
    <span className={n > limit ? "ps-count ps-over" : "ps-count"}>
      {n} / {limit}
    </span>
  );
}

function StoryTab({ story, notes, onStory, onNotes }: { story: Story; notes: string; onStory(s: Story): void; onNotes(n: string): void }) {
  const { t } = useTranslation();
  const set = (part: Partial<Story>) => onStory({ ...story, ...part });
  const text = (field: "series" | "genre" | "setting" | "tone", jp = false) => (
    <Field id={`story-${field}`} label={t(`lurafe.context.${field}`)}>
      <input id={`story-${field}`} className={jp ? `${controlClass} font-jp` : controlClass} value={story[field]} onChange={(e) => set({ [field]: e.target.value })} />
    </Field>
  );
  return (
    <>
      <section className="ps-section">
        <h2>{t("lurafe.context.work")}</h2>
        <div className="ps-three">
          {text("series", true)}
          {text("genre")}
          {text("setting")}
        </div>
        <Field id="story-background" label={t("lurafe.context.background")} hint={t("lurafe.context.backgroundHint")}>
          <textarea id="story-background" className={controlClass} rows={3} value={story.background} onChange={(e) => set({ background: e.target.value })} />
          <Counted n={codePoints(story.background)} limit={BACKGROUND_LIMIT} />
        </Field>
      </section>
      <section className="ps-section">
        <h2>{t("lurafe.context.read")}</h2>
        {text("tone")}
        <Field id="story-honorifics" label={t("lurafe.context.honorifics")} hint={t("lurafe.context.honorificsHint")}>
          <select id="story-honorifics" className={controlClass} value={story.honorifics} onChange={(e) => set({ honorifics: e.target.value })}>
            {(["", "keep", "translate", "drop"] as const).map((v) => (
              <option key={v} value={v}>
                {t(`lurafe.context.honorifics_${v || "auto"}`)}
              </option>
            ))}
          </select>
        </Field>
        <Field id="story-notes" label={t("lurafe.projectSettings.notes")} hint={t("lurafe.context.notesHint")}>
          <textarea id="story-notes" className={controlClass} rows={2} value={notes} onChange={(e) => onNotes(e.target.value)} />
          <Counted n={codePoints(notes)} limit={NOTES_LIMIT} />
        </Field>
      </section>
    </>
  );
}

const PRONOUNS = ["", "he", "she", "they"] as const;

function CharacterForm({ initial, existing, onSave, onRemove, onCancel }: { initial: Character; existing: boolean; onSave(c: Character): void; onRemove(): void; onCancel(): void }) {
  const { t } = useTranslation();
  const [c, setC] = useState(initial);
  const field = (key: keyof Character, label: string, jp = false, autoFocus = false) => (
    <Field id={`character-${key}`} label={t(label)}>
      <input id={`character-${key}`} autoFocus={autoFocus} className={jp ? `${controlClass} font-jp` : controlClass} value={c[key]} onChange={(e) => setC({ ...c, [key]: e.target.value })} />
    </Field>
  );
  return (
    <section className="ps-section ps-character" data-testid="character-form">
      <h2>{t("lurafe.context.characterEditing")}</h2>
      <div className="ps-three">
        {field("name", "lurafe.context.nameWritten", true, true)}
        {field("reading", "lurafe.context.reading")}
        {field("translation", "lurafe.context.translation")}
      </div>
      <div className="ps-three">
        {field("called", "lurafe.context.called")}
        <Field id="character-pronouns" label={t("lurafe.context.pronouns")}>
          <select id="character-pronouns" className={controlClass} value={c.pronouns} onChange={(e) => setC({ ...c, pronouns: e.target.value })}>
            {PRONOUNS.map((p) => (
              <option key={p} value={p}>
                {t(`lurafe.context.pronouns_${p || "unknown"}`)}
              </option>
            ))}
          </select>
        </Field>
        {field("role", "lurafe.context.role")}
      </div>
      {field("speech", "lurafe.context.speech")}
      <div className="ps-buttons">
        {existing && (
          <Button kind="danger" icon="trash" height={36} onClick={onRemove}>
            {t("lurafe.context.remove")}
          </Button>
        )}
        <span className="ps-grow" />
        <Button kind="secondary" height={36} onClick={onCancel}>
          {t("lurafe.import.cancel")}
        </Button>
        <Button height={36} disabled={!c.name.trim()} onClick={() => onSave(c)}>
          {t("lurafe.glossary.save")}
        </Button>
      </div>
    </section>
  );
}

function CharactersTab({ story, onStory }: { story: Story; onStory(s: Story): void }) {
  const { t } = useTranslation();
  // The character being edited: its position, or null for a new one.
  const [form, setForm] = useState<{ index: number | null } | null>(() => (story.characters.length === 0 ? { index: null } : null));
  const characters = story.characters;
  const save = (c: Character) => {
    const next = [...characters];
    if (form?.index != null) next[form.index] = c;
    else next.push(c);
    onStory({ ...story, characters: next });
    setForm(null);
  };
  const remove = () => {
    if (form?.index == null) return;
    onStory({ ...story, characters: characters.filter((_, i) => i !== form.index) });
    setForm(null);
  };
  return (
    <>
      <div className="ps-row">
        <p className="lk-hint">{t("lurafe.context.charactersHint")}</p>
        <Button icon="plus" height={36} disabled={form !== null && form.index === null} onClick={() => setForm({ index: null })}>
          {t("lurafe.context.addCharacter")}
        </Button>
      </div>
      {form && (
        <CharacterForm
          key={form.index ?? "new"}
          initial={form.index != null ? characters[form.index] : emptyCharacter()}
          existing={form.index != null}
          onSave={save}
          onRemove={remove}
          onCancel={() => setForm(null)}
        />
      )}
      {characters.length > 0 && (
        <table className="ps-table" data-testid="characters">
          <thead>
            <tr>
              <th>{t("lurafe.context.name")}</th>
              <th>{t("lurafe.context.translation")}</th>
              <th>{t("lurafe.context.pronouns")}</th>
              <th>{t("lurafe.context.role")}</th>
              <th>{t("lurafe.context.speech")}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {characters.map((c, i) =>
              form?.index === i ? null : (
                <tr key={i}>
                  <td>
                    <strong className="font-jp">{c.name}</strong>
                    {c.reading && <div className="ps-muted">{c.reading}</div>}
                  </td>
                  <td>{c.translation}</td>
                  <td>{(PRONOUNS as readonly string[]).includes(c.pronouns) && c.pronouns ? t(`lurafe.context.pronouns_${c.pronouns}`) : c.pronouns}</td>
                  <td>{c.role}</td>
                  <td>{c.speech}</td>
                  <td>
                    <Button kind="ghost" height={32} aria-label={t("lurafe.context.editCharacter", { name: c.name })} onClick={() => setForm({ index: i })}>
                      <Icon name="edit" size={16} />
                    </Button>
                  </td>
                </tr>
              ),
            )}
          </tbody>
        </table>
      )}
    </>
  );
}

function GlossaryTab({ story, onStory, project, glossaries }: { story: Story; onStory(s: Story): void; project: ProjectInfo; glossaries: readonly Glossary[] }) {
  const { t } = useTranslation();
  const [creating, setCreating] = useState(false);
  const matching = glossaries.filter((g) => g.source_lang === project.source_language && g.target_lang === project.target_language);
  const chosen = matching.find((g) => g.id === story.glossary) ?? null;
  return (
    <>
      <section className="ps-section">
        <h2>{t("lurafe.context.glossaryTitle")}</h2>
        <Field id="project-glossary" label={t("lurafe.context.tab_glossary")} hint={t("lurafe.context.glossaryHint")}>
          <GlossarySelect
            id="project-glossary"
            glossaries={glossaries}
            source={project.source_language}
            target={project.target_language}
            value={story.glossary}
            onChange={(id) => onStory({ ...story, glossary: id })}
          />
        </Field>
        <div className="ps-row">
          {chosen && (
            <button type="button" className="ps-link" onClick={() => useLurafeStore.setState({ openGlossary: chosen.id, view: "glossary" })}>
              {t("lurafe.context.openGlossary")}
            </button>
          )}
          <button type="button" className="ps-link" onClick={() => setCreating(true)}>
            {t("lurafe.glossary.new")}
          </button>
        </div>
      </section>
      {chosen && chosen.terms.length > 0 && (
        <section className="ps-section">
          <div className="ps-row">
            <h2>{t("lurafe.context.firstTerms")}</h2>
            <span className="ps-muted">{t("lurafe.context.ofTerms", { shown: Math.min(5, chosen.terms.length), count: chosen.terms.length })}</span>
          </div>
          <TermTable rows={chosen.terms.slice(0, 5).map((term, index) => ({ term, index }))} />
        </section>
      )}
      {creating && <NewGlossaryDialog target={project.target_language} onClose={() => setCreating(false)} />}
    </>
  );
}

function GeneralTab({ project, name, onName }: { project: ProjectInfo; name: string | null; onName(n: string): void }) {
  const { t } = useTranslation();
  const projects = useProjects();
  const models = useModels();
  const running = useLurafeStore((s) => firstRunning(s.jobs) !== null);
  const taken = name !== null && nameTaken(name, projects.data ?? [], project.name);
  return (
    <section className="ps-section">
      <h2>{t("lurafe.context.tab_general")}</h2>
      <Field id="project-name" label={t("lurafe.import.name")} error={taken ? t("lurafe.import.nameTaken") : undefined}>
        <input id="project-name" className={`${controlClass} font-jp`} value={name ?? project.name} onChange={(e) => onName(e.target.value)} />
      </Field>
      <Field id="project-editions" label={t("lurafe.import.target")} hint={t("lurafe.context.languageHint")}>
        <div id="project-editions" className={`${controlClass} ps-readonly`}>
          {project.editions.map((l) => t(targetLabel(l))).join(" · ")}
        </div>
      </Field>
      <ModelPicker
        id="project-model"
        label={t("lurafe.models.title")}
        value={modelInForce(project.model, models.data)}
        priceText={(m) => perPageText(t, m.page_price)}
        disabled={running}
        onChange={(model) => {
          call(commands.setProjectModel, model).then(
            () => refresh(projectKey),
            () => {},
          );
        }}
      />
      <div className="lk-field">
        <Checkbox
          id="project-in-order"
          checked={project.translate_in_order}
          disabled={running}
          label={t("lurafe.context.inOrder")}
          onChange={(on) => {
            call(commands.setTranslateInOrder, on).then(
              () => refresh(projectKey),
              () => {},
            );
          }}
        />
        <p className="lk-hint">{t("lurafe.context.inOrderHint")}</p>
      </div>
    </section>
  );
}

const CoverImage = memo(function CoverImage({ name }: { name: string }) {
  const cover = useCover(name);
  return <span className="ps-cover">{cover.data && <img src={cover.data} alt="" />}</span>;
});

export function ProjectSettings() {
  const { t } = useTranslation();
  const project = useProject().data ?? null;
  const context = useProjectContext();
  const glossaryList = useGlossaries();
  const projects = useProjects();
  const [tab, setTab] = useState<ProjectTab>(() => {
    const first = useLurafeStore.getState().settingsTab;
    return isTab(first) ? first : "story";
  });
  const [story, setStory] = useState<Story | null>(null);
  const [notes, setNotes] = useState("");
  const [name, setName] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // The working copies are made once, from the first context view; later reloads leave them alone.
  useEffect(() => {
    if (story === null && context.data) {
      setStory(completeStory(context.data.story));
      setNotes(context.data.notes ?? "");
    }
  }, [context.data, story]);

  const glossaries = glossaryList.data;
  // The glossary part is counted again only when the characters or the glossary change, not on
  // every keystroke in the story's other fields.
  const characters = story?.characters;
  const glossaryId = story?.glossary ?? null;
  const glossaryPart = useMemo(() => {
    if (!characters || !project) return 0;
    const g = glossaries?.find((x) => x.id === glossaryId) ?? null;
    return glossarySize({ characters }, g, project);
  }, [characters, glossaryId, glossaries, project]);
  const sizes = useMemo(() => (story && project ? contextSize(story, notes, null, project, glossaryPart) : null), [story, notes, project, glossaryPart]);

  if (!project || !context.data || !glossaries || !story || !sizes) return <main className="ps" data-testid="view-projectSettings" />;

  const taken = name !== null && nameTaken(name, projects.data ?? [], project.name);
  const done = async () => {
    setSaving(true);
    setError(null);
    try {
      await saveProjectSettings(
        { project: project.name, storedNotes: context.data?.notes ?? "", notes, story, name },
        {
          setTranslatorNotes: (n) => call(commands.setTranslatorNotes, n),
          saveContext,
          renameProject: (from, to) => call(commands.renameProject, from, to),
          dropCover: (old) => queryClient.removeQueries({ queryKey: coverKey(old) }),
          reload: () => Promise.all([refresh(projectsKey), refresh(projectKey, pagesKey, pageKey)]),
          showProject: () => useLurafeStore.getState().setView("project"),
        },
      );
    } catch (e) {
      setError(message(e));
    } finally {
      setSaving(false);
    }
  };
  const go = (view: "home" | "project") => useLurafeStore.getState().setView(view);

  return (
    <main className="ps" data-testid="view-projectSettings">
      <header className="ps-head">
        <CoverImage name={project.name} />
        <div className="ps-head-text">
          <nav className="ps-crumbs">
            <button type="button" className="ps-link" onClick={() => go("home")}>
              {t("lurafe.nav.projects")}
            </button>
            {" / "}
            <button type="button" className="ps-link font-jp" onClick={() => go("project")}>
              {project.name}
            </button>
            {t("lurafe.context.settings")}
          </nav>
          <Title>{t("lurafe.projectSettings.title")}</Title>
        </div>
        <Button icon="check" disabled={saving || sizes.tooLong || taken} onClick={() => void done()}>
          {saving ? t("lurafe.projectSettings.saving") : t("lurafe.context.done")}
        </Button>
      </header>
      <div role="tablist" aria-label={t("lurafe.projectSettings.title")} className="st-tabs">
        {PROJECT_TABS.map((id) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? "st-tab st-tab-on" : "st-tab"} onClick={() => setTab(id)}>
            {t(`lurafe.context.tab_${id}`)}
          </button>
        ))}
      </div>
      {error && (
        <p role="alert" className="lk-error" data-testid="project-settings-error">
          {error}
        </p>
      )}
      <div className="ps-body">
        <div role="tabpanel" className="ps-panel">
          {tab === "story" && <StoryTab story={story} notes={notes} onStory={setStory} onNotes={setNotes} />}
          {tab === "characters" && <CharactersTab story={story} onStory={setStory} />}
          {tab === "glossary" && <GlossaryTab story={story} onStory={setStory} project={project} glossaries={glossaries} />}
          {tab === "general" && <GeneralTab project={project} name={name} onName={setName} />}
        </div>
        <SentPanel sizes={sizes} />
      </div>
    </main>
  );
}
