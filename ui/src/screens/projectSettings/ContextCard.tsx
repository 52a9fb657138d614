// "What the translator knows": the project's context at a glance, beside the project page's pages.
import { useTranslation } from "react-i18next";
import type { Glossary, ProjectInfo, Story } from "../../bindings/types.gen";
import { matchesPair } from "../../glossary/glossaries";
import { pairLabel } from "../../i18n/languages";
import { Button, Icon, Meter } from "../../kit/kit";
import type { IconName } from "../../kit/icons";
import { useGlossaries, useProject } from "../../state/queries";
import { openProjectSettings, useLurafeStore } from "../../state/store";
import { completeStory, contextEmpty, counts, formatSize, useProjectContext } from "./context";
import { StorySummary } from "./StorySummary";
import "./projectSettings.css";

/** Characters the card lists before "+n more". */
export const CARD_CHARACTERS = 4;

/** The first characters that count, and how many more there are. */
export function cardCharacters(story: Story) {
  const counted = story.characters.filter(counts);
  return { shown: counted.slice(0, CARD_CHARACTERS), more: Math.max(0, counted.length - CARD_CHARACTERS), count: counted.length };
}

const number = formatSize;

function Link({ children, onClick }: { children: string; onClick(): void }) {
  return (
    <button type="button" className="ps-link" onClick={onClick}>
      {children}
    </button>
  );
}

function EmptyCard() {
  const { t } = useTranslation();
  const rows: [IconName, string, string, string, string][] = [
    ["book", "lurafe.context.tab_story", "lurafe.context.emptyStory", "lurafe.context.add", "story"],
    ["user", "lurafe.context.tab_characters", "lurafe.context.emptyCharacters", "lurafe.context.add", "characters"],
    ["list", "lurafe.context.tab_glossary", "lurafe.context.emptyGlossary", "lurafe.context.choose", "glossary"],
  ];
  return (
    <>
      <strong>{t("lurafe.context.emptyTitle")}</strong>
      <p className="ps-muted">{t("lurafe.context.emptyHint")}</p>
      {rows.map(([icon, title, line, button, tab]) => (
        <div key={tab} className="cc-empty-row">
          <Icon name={icon} />
          <div>
            <strong>{t(title)}</strong>
            <p className="ps-muted">{t(line)}</p>
          </div>
          <Button kind="secondary" height={32} onClick={() => openProjectSettings(tab)}>
            {t(button)}
          </Button>
        </div>
      ))}
      <p className="ps-muted">{t("lurafe.context.emptyFoot")}</p>
    </>
  );
}

function GlossaryBlock({ glossary, project }: { glossary: Glossary | null; project: ProjectInfo }) {
  const { t } = useTranslation();
  const open = () => glossary && useLurafeStore.setState({ openGlossary: glossary.id, view: "glossary" });
  return (
    <section className="cc-block" data-testid="card-glossary">
      <div className="cc-block-head">
        <h3>{t("lurafe.context.tab_glossary")}</h3>
        <span className="cc-links">
          {glossary ? (
            <>
              <Link onClick={open}>{t("lurafe.context.open")}</Link>
              <Link onClick={() => openProjectSettings("glossary")}>{t("lurafe.context.change")}</Link>
            </>
          ) : (
            <Link onClick={() => openProjectSettings("glossary")}>{t("lurafe.context.choose")}</Link>
          )}
        </span>
      </div>
      {glossary ? (
        <>
          <strong className="font-jp">{glossary.name}</strong>
          <p className="ps-muted">
            {matchesPair(glossary, project.source_language, project.target_language)
              ? t("lurafe.context.glossaryTerms", { target: pairLabel(t, glossary.source_lang, glossary.target_lang), count: glossary.terms.length })
              : t("lurafe.context.glossaryOtherLanguage", { target: pairLabel(t, glossary.source_lang, glossary.target_lang) })}
          </p>
        </>
      ) : (
        <p className="ps-muted">{t("lurafe.context.noGlossary")}</p>
      )}
    </section>
  );
}

export function ContextCard() {
  const { t } = useTranslation();
  const project = useProject().data ?? null;
  const context = useProjectContext();
  const glossaries = useGlossaries();
  if (!project || !context.data) return null;
  const story = completeStory(context.data.story);
  const notes = context.data.notes ?? "";
  const glossary = story.glossary ? (glossaries.data?.find((g) => g.id === story.glossary) ?? null) : null;
  const heading = <h2>{t("lurafe.context.knows")}</h2>;
  if (contextEmpty(story, notes)) {
    return (
      <section className="cc" data-testid="context-card" data-empty="">
        <div className="cc-head">{heading}</div>
        <EmptyCard />
      </section>
    );
  }
  const characters = cardCharacters(story);
  const { total, limit } = context.data.size;
  return (
    <section className="cc" data-testid="context-card">
      <div className="cc-head">
        {heading}
        <Button kind="secondary" height={32} onClick={() => openProjectSettings("story")}>
          {t("lurafe.context.edit")}
        </Button>
      </div>
      <section className="cc-block">
        <div className="cc-block-head">
          <h3>{t("lurafe.context.tab_story")}</h3>
          <Link onClick={() => openProjectSettings("story")}>{t("lurafe.context.edit")}</Link>
        </div>
        <StorySummary story={story} notes={notes} />
      </section>
      <section className="cc-block" data-testid="card-characters">
        <div className="cc-block-head">
          <h3>
            {t("lurafe.context.tab_characters")}
            {characters.count > 0 && ` · ${characters.count}`}
          </h3>
          <Link onClick={() => openProjectSettings("characters")}>{characters.count ? t("lurafe.context.edit") : t("lurafe.context.add")}</Link>
        </div>
        {characters.count ? (
          <ul>
            {characters.shown.map((c, i) => (
              <li key={i}>
                <span className="font-jp">{c.name.trim()}</span> → {c.translation.trim() || "—"}
              </li>
            ))}
            {characters.more > 0 && <li className="ps-muted">{t("lurafe.context.moreCharacters", { count: characters.more })}</li>}
          </ul>
        ) : (
          <p className="ps-muted">{t("lurafe.context.noCharacters")}</p>
        )}
      </section>
      <GlossaryBlock glossary={glossary} project={project} />
      <section className="cc-block">
        <div className="cc-block-head">
          <h3>{t("lurafe.context.sentEvery")}</h3>
          <span data-testid="card-size">
            {number(total)} / {number(limit)}
          </span>
        </div>
        <Meter value={Math.min(100, (total / (limit || 1)) * 100)} label={t("lurafe.context.sentEvery")} />
        <p className="ps-muted">{t("lurafe.context.fromNow")}</p>
      </section>
    </section>
  );
}
