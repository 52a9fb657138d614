// The import screen: a volume on this computer becomes a new project. The core reads the choice and
// keeps it as the pending import; the screen shows what was read and asks for the project's settings.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { call, commands } from "../../bindings/commands";
import { transport } from "../../bindings/transport";
import type { Glossary, ImportPreview, PageImportSource, Story, TaskProgress } from "../../bindings/types.gen";
import { GlossarySelect } from "../../glossary/GlossarySelect";
import { completeGlossary, matchesPair, readDefaultGlossary } from "../../glossary/glossaries";
import { LanguageSelect } from "../../i18n/LanguageSelect";
import { readDefaultTarget, readsRightToLeft, SOURCE_LANGUAGES, targetsFor } from "../../i18n/languages";
import { Button, Checkbox, Choice, controlClass, Field, formatBytes, Icon, Meter } from "../../kit/kit";
import { defaultModel, formatCredits, readPrice, roundCredits } from "../../models/price";
import {
  freeName,
  importPagesKey,
  nameTaken,
  pageKey,
  pagesKey,
  projectKey,
  projectsKey,
  queryClient,
  refresh,
  useAccount,
  useGlossaries,
  useModels,
  useProjects,
} from "../../state/queries";
import { useLurafeStore } from "../../state/store";
import { analyseWidths, KindRow, PageTile, readyToCut, useWebtoonCut, WebtoonBlock, type Kind, type WidthShow } from "./webtoon";
import "./import.css";

/** Tiles shown before the "more" line. */
export const SHOWN_TILES = 6;

type Creating = null | "only" | "translate";

const isSource = (code: unknown): code is string => typeof code === "string" && SOURCE_LANGUAGES.some((l) => l.code === code);

/** The target kept for a new source, else the first one it offers. */
export function targetFor(source: string, target: string): string {
  const offered = targetsFor(source);
  return offered.some((l) => l.code === target) ? target : offered[0].code;
}

/** A project's story before anything is written in it, using that glossary. */
export function emptyStory(glossary: string | null): Story {
  return { series: "", genre: "", setting: "", background: "", tone: "", honorifics: "", characters: [], glossary };
}

const INITIAL_SOURCE = "ja";

export function ImportScreen() {
  const { t } = useTranslation();
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [progress, setProgress] = useState<TaskProgress | null>(null);
  const [reading, setReading] = useState(false);
  const [name, setName] = useState("");
  const [source, setSourceCode] = useState<string>(INITIAL_SOURCE);
  const [target, setTarget] = useState<string>(() => targetFor(INITIAL_SOURCE, readDefaultTarget()));
  const [rightToLeft, setRightToLeft] = useState(true);
  const [inOrder, setInOrder] = useState(true);
  const [glossary, setGlossary] = useState<string | null>(readDefaultGlossary);
  const [kind, setKind] = useState<Kind>("pages");
  const [show, setShow] = useState<WidthShow>("other");
  const [creating, setCreating] = useState<Creating>(null);

  // Read by routines that finish later, so they see the state as it is then.
  const byHand = useRef(false);
  const readingNow = useRef(false);
  const creatingNow = useRef(false);
  // Counts the volumes read; a language guess only applies to the volume it was asked for.
  const choice = useRef(0);

  const projects = useProjects();
  const account = useAccount();
  const models = useModels();
  const glossaryList = useGlossaries();
  const glossaries: Glossary[] = (glossaryList.data ?? []).map(completeGlossary);

  const changeSource = useCallback((code: string, chosenByHand: boolean) => {
    setSourceCode(code);
    setRightToLeft(readsRightToLeft(code));
    setTarget((before) => targetFor(code, before));
    if (chosenByHand) byHand.current = true;
  }, []);

  const guessLanguage = useCallback(
    (asked: number) => {
      call(commands.findImportLanguage).then(
        (code) => {
          if (asked !== choice.current || byHand.current || !isSource(code)) return;
          changeSource(code, false);
        },
        () => {},
      );
    },
    [changeSource],
  );

  const takePreview = (next: ImportPreview) => {
    // Removed rather than only marked stale: until its new thumbnail is in, a tile shows its toned box,
    // never a page of the volume before; and nothing is asked again for a tile the new volume no
    // longer has (its position would be refused). The tiles still shown ask for theirs as they render.
    queryClient.removeQueries({ queryKey: importPagesKey });
    setPreview(next);
    setShow("other");
  };

  const choose = useCallback(
    async (from: PageImportSource) => {
      if (readingNow.current) return;
      readingNow.current = true;
      setReading(true);
      let live = true;
      const channel = transport().channel<TaskProgress>((record) => {
        if (live) setProgress(record);
      });
      try {
        const next = await call(commands.chooseImport, from, channel);
        if (next == null) return;
        takePreview(next);
        byHand.current = false;
        const asked = ++choice.current;
        guessLanguage(asked);
        let list: { name: string }[] = [];
        try {
          list = await queryClient.ensureQueryData({ queryKey: projectsKey, queryFn: () => call(commands.listProjects) });
        } catch {
          // the failure is shown; the name is suggested as it is
        }
        if (asked === choice.current) setName(freeName(next.name, list));
      } catch {
        // shown by the wrapper; the previous volume stays
      } finally {
        live = false;
        channel.close();
        setProgress(null);
        readingNow.current = false;
        setReading(false);
      }
    },
    [guessLanguage],
  );

  const remove = useCallback(async (indices: number[]) => {
    if (indices.length === 0) return;
    try {
      const next = await call(commands.removeImportImages, indices);
      takePreview(next);
    } catch {
      // shown by the wrapper; the volume stays as it was
    }
  }, []);

  // Paths dropped on the window end here, also when the drop came before this screen was shown.
  const dropped = useLurafeStore((s) => s.droppedPaths);
  useEffect(() => {
    if (!dropped || reading) return;
    useLurafeStore.getState().setDroppedPaths(null);
    void choose({ dropped });
  }, [dropped, reading, choose]);

  const analysis = analyseWidths(preview?.images ?? []);
  const webtoon = useWebtoonCut(preview, readyToCut(kind, analysis));

  const list = projects.data ?? [];
  const taken = nameTaken(name, list);
  const trimmed = name.trim();
  const toPay: number | null = kind === "webtoon" ? (webtoon.cut?.pages ?? null) : (preview?.pages ?? 0);
  const price = readPrice(defaultModel(models.data), models.data);
  const cost = toPay === null ? null : roundCredits(toPay * price);
  const credits = account.data?.credits ?? null;
  const after = credits !== null && preview && cost !== null ? credits - cost : null;
  const canCreate = !!preview && toPay !== null && toPay > 0;
  const createDisabled = !canCreate || !trimmed || taken || creating !== null || reading;
  const fitting = glossaries.find((g) => g.id === glossary && matchesPair(g, source, target)) ?? null;

  const create = async (translate: boolean) => {
    const projectName = name.trim();
    if (!preview || !projectName || creatingNow.current) return;
    creatingNow.current = true;
    setCreating(translate ? "translate" : "only");
    try {
      const asWebtoon = kind === "webtoon";
      await call(commands.createProjectFromImport, projectName, source, target, asWebtoon ? readsRightToLeft(source) : rightToLeft, inOrder, asWebtoon);
      if (fitting) {
        // The project exists by now: a glossary that could not be set is reported, and the project opens.
        await call(commands.setProjectContext, emptyStory(fitting.id)).catch(() => undefined);
      }
      await refresh(projectKey, pagesKey, pageKey);
      void queryClient.invalidateQueries({ queryKey: projectsKey });
      if (translate) useLurafeStore.setState({ confirmTranslation: true });
      useLurafeStore.getState().setView("project");
    } catch {
      // shown by the wrapper; everything stays for another try
    } finally {
      creatingNow.current = false;
      setCreating(null);
    }
  };

  const onKind = (next: Kind) => {
    setKind(next);
    changeSource(next === "webtoon" ? "ko" : "ja", true);
  };

  return (
    <section className="import" data-testid="view-import">
      <header className="import-head">
        <h1 className="lk-title">{t("lurafe.import.title")}</h1>
        <Button kind="ghost" onClick={() => useLurafeStore.getState().setView("home")}>
          {t("lurafe.import.cancel")}
        </Button>
      </header>
      {!preview && !progress ? (
        <Chooser disabled={reading} onChoose={choose} />
      ) : (
        <div className="import-columns">
          <div className="import-main">
            <VolumeCard preview={preview} progress={progress} reading={reading} onChoose={() => void choose("files")} />
            {preview && (
              <>
                <KindRow kind={kind} long={analysis.long} onKind={onKind} disabled={reading || creating !== null} />
                {kind === "pages" ? (
                  <PageOrder preview={preview} rightToLeft={rightToLeft} onDirection={setRightToLeft} onRemove={remove} />
                ) : (
                  <WebtoonBlock preview={preview} analysis={analysis} show={show} onShow={setShow} cut={webtoon.cut} progress={webtoon.progress} onRemove={remove} />
                )}
              </>
            )}
          </div>
          <aside className="import-settings" aria-label={t("lurafe.import.settings")}>
            <Field id="import-name" label={t("lurafe.import.name")} error={taken ? t("lurafe.import.nameTaken") : undefined}>
              <input id="import-name" className={`${controlClass} font-jp`} value={name} onChange={(e) => setName(e.target.value)} />
            </Field>
            <Field id="import-source" label={t("lurafe.import.source")}>
              <LanguageSelect id="import-source" value={source} languages={SOURCE_LANGUAGES} onChange={(code) => changeSource(code, true)} />
            </Field>
            <Field id="import-target" label={t("lurafe.import.target")}>
              <LanguageSelect id="import-target" value={target} languages={targetsFor(source)} onChange={setTarget} />
            </Field>
            <Field id="import-glossary" label={t("lurafe.import.glossary")} hint={t("lurafe.import.glossaryHint")}>
              <GlossarySelect id="import-glossary" glossaries={glossaries} source={source} target={target} value={glossary} onChange={setGlossary} />
            </Field>
            <div className="lk-field">
              <Checkbox id="import-in-order" checked={inOrder} onChange={setInOrder} label={t("lurafe.context.inOrder")} />
              <p className="lk-hint">{t("lurafe.import.inOrderHint")}</p>
            </div>
            <div className="import-cost" data-testid="import-cost">
              <div className="import-cost-row">
                <span className="lk-label">{t("lurafe.import.cost")}</span>
                <strong data-testid="import-cost-amount">
                  {cost === null ? "—" : t("lurafe.credits.amount", { credits: formatCredits(cost), count: cost })}
                </strong>
              </div>
              <p className="lk-hint" data-testid="import-cost-hint">
                {after === null
                  ? t("lurafe.import.costHint", { price: formatCredits(price), count: price })
                  : t("lurafe.import.balance", { credits: formatCredits(credits ?? 0), after: formatCredits(Math.max(0, after)) })}
              </p>
              <div className="import-create">
                <Button kind="secondary" disabled={createDisabled} onClick={() => void create(false)}>
                  {creating === "only" ? t("lurafe.import.creating") : t("lurafe.import.createOnly")}
                </Button>
                <Button kind="primary" disabled={createDisabled} onClick={() => void create(true)}>
                  {creating === "translate" ? t("lurafe.import.creating") : t("lurafe.import.createTranslate")}
                </Button>
              </div>
            </div>
          </aside>
        </div>
      )}
    </section>
  );
}

const FORMATS = ["CBZ", "ZIP", "RAR", "PDF", "PNG", "JPEG", "WebP"];

function Chooser({ disabled, onChoose }: { disabled: boolean; onChoose: (from: PageImportSource) => void }) {
  const { t } = useTranslation();
  return (
    <div className="import-empty">
      <div className="import-chooser" role="group" aria-label={t("lurafe.import.chooseLabel")}>
        <Icon name="upload" size={48} />
        <p className="import-drop">{t("lurafe.import.dropHere")}</p>
        <p className="lk-hint">{t("lurafe.import.dropHint")}</p>
        <div className="import-buttons">
          <Button kind="primary" icon="upload" disabled={disabled} onClick={() => onChoose("files")}>
            {t("lurafe.import.chooseFiles")}
          </Button>
          <Button kind="secondary" icon="folder" disabled={disabled} onClick={() => onChoose("folder")}>
            {t("lurafe.import.chooseFolder")}
          </Button>
        </div>
        <ul className="import-chips">
          <li>{t("lurafe.import.folder")}</li>
          {FORMATS.map((f) => (
            <li key={f}>{f}</li>
          ))}
        </ul>
      </div>
      <p className="import-note">
        <Icon name="lock" size={14} />
        {t("lurafe.import.folderNote")}
      </p>
    </div>
  );
}

/** The reading meter's value: done of total, full when the total is not above what is done. */
export function readingPercent(p: TaskProgress): number {
  return p.total > p.done ? (p.done / p.total) * 100 : 100;
}

function VolumeCard({ preview, progress, reading, onChoose }: { preview: ImportPreview | null; progress: TaskProgress | null; reading: boolean; onChoose: () => void }) {
  const { t } = useTranslation();
  const label = progress?.label || preview?.label || t("lurafe.import.none");
  return (
    <div className="import-volume" data-testid="import-volume">
      <Icon name={preview ? "check" : "upload"} size={28} />
      <div className="import-volume-text">
        <strong className="import-volume-label" title={label}>
          {label}
        </strong>
        {progress ? (
          <>
            <span>
              {progress.total > progress.done
                ? t("lurafe.import.readingOf", { done: progress.done, count: progress.total })
                : t("lurafe.import.reading", { count: progress.done })}
            </span>
            <Meter value={readingPercent(progress)} label={t("lurafe.import.readingLabel")} active />
          </>
        ) : (
          <span data-testid="import-summary">
            {preview ? t("lurafe.import.summary", { count: preview.pages, size: formatBytes(preview.bytes) }) : t("lurafe.import.formats")}
          </span>
        )}
      </div>
      <Button kind="secondary" icon="upload" height={40} disabled={reading} onClick={onChoose}>
        {preview ? t("lurafe.import.chooseAnother") : t("lurafe.import.choose")}
      </Button>
    </div>
  );
}

function PageOrder({
  preview,
  rightToLeft,
  onDirection,
  onRemove,
}: {
  preview: ImportPreview;
  rightToLeft: boolean;
  onDirection: (rightToLeft: boolean) => void;
  onRemove: (indices: number[]) => void;
}) {
  const { t } = useTranslation();
  const shown = Math.min(SHOWN_TILES, preview.pages, preview.images.length);
  return (
    <div className="import-order">
      <div className="import-order-head">
        <h2 className="lk-label">{t("lurafe.import.pageOrder")}</h2>
        <Choice<"rtl" | "ltr">
          name={t("lurafe.import.direction")}
          value={rightToLeft ? "rtl" : "ltr"}
          onChange={(v) => onDirection(v === "rtl")}
          options={[
            { value: "rtl", label: t("lurafe.import.rightToLeft") },
            { value: "ltr", label: t("lurafe.import.leftToRight") },
          ]}
        />
      </div>
      <div className="import-tiles">
        {Array.from({ length: shown }, (_, i) => (
          <PageTile key={i} index={i} onRemove={() => onRemove([i])} />
        ))}
      </div>
      {preview.pages > SHOWN_TILES && (
        <p className="lk-hint" data-testid="import-more">
          {t("lurafe.import.more", { count: preview.pages - SHOWN_TILES })}
        </p>
      )}
    </div>
  );
}
