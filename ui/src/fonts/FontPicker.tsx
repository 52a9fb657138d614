// The font picker: the families of one language, the application's own by role and then the added
// computer fonts, each with a preview of the text; a family still to download is fetched first.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../bindings/commands";
import { transport } from "../bindings/transport";
import type { FontDownload, FontFamily } from "../bindings/types.gen";
import { targetLabel } from "../i18n/languages";
import { Button, Icon } from "../kit/kit";
import { fontsKey, queryClient, useFontPreview, useFonts, useProject } from "../state/queries";
import { openSettings } from "../state/store";
import "./fonts.css";

const ROLES = ["dialogue", "narration", "sfx"] as const;

export const isComputerFont = (f: Pick<FontFamily, "sources">) => f.sources.includes("computer");

/** "Download · 1.2 MB": megabytes with two decimals under one, else one. */
export function downloadSize(bytes: number): string {
  const mb = bytes / 1_000_000;
  return `${mb < 1 ? mb.toFixed(2) : mb.toFixed(1)} MB`;
}

export function downloadPercent(p: Pick<FontDownload, "received" | "total">): number {
  return p.total > 0 ? Math.round((p.received / p.total) * 100) : 0;
}

/** The families for a language, in the picker's groups. */
export function pickerGroups(fonts: readonly FontFamily[] | undefined, language: string, search: string) {
  const q = search.trim().toLowerCase();
  const forLanguage = (fonts ?? []).filter((f) => f.metadata.languages.includes(language));
  const shown = q ? forLanguage.filter((f) => f.name.toLowerCase().includes(q)) : forLanguage;
  const own = shown.filter((f) => !isComputerFont(f));
  const roleOf = (f: FontFamily) => ((ROLES as readonly string[]).includes(f.role) ? f.role : "dialogue");
  return {
    count: forLanguage.length,
    roles: ROLES.map((role) => ({ role, families: own.filter((f) => roleOf(f) === role) })).filter((g) => g.families.length),
    computer: shown.filter(isComputerFont),
  };
}

function useSeen<T extends Element>() {
  const ref = useRef<T>(null);
  const [seen, setSeen] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (seen || !el || typeof IntersectionObserver === "undefined") return;
    const io = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) setSeen(true);
    });
    io.observe(el);
    return () => io.disconnect();
  }, [seen]);
  return [ref, seen] as const;
}

function FamilyRow({
  family,
  text,
  current,
  progress,
  onPick,
}: {
  family: FontFamily;
  text: string;
  current: boolean;
  progress: FontDownload | null;
  onPick(family: FontFamily): void;
}) {
  const { t } = useTranslation();
  const [ref, seen] = useSeen<HTMLButtonElement>();
  const preview = useFontPreview(family.name, text || family.name, seen);
  const where = progress
    ? t("lurafe.editor.fonts_downloading", { pct: downloadPercent(progress) })
    : isComputerFont(family)
      ? ""
      : family.sources.includes("bundled")
        ? t("lurafe.editor.fonts_bundled")
        : family.sources.includes("downloaded")
          ? t("lurafe.editor.fonts_downloaded")
          : family.sources.includes("available")
            ? t("lurafe.editor.fonts_download", { size: downloadSize(family.download_bytes) })
            : "";
  return (
    <li>
      <button
        ref={ref}
        type="button"
        className={current ? "fp-family fp-current" : "fp-family"}
        aria-current={current ? "true" : undefined}
        data-family={family.name}
        onClick={() => onPick(family)}
      >
        <span className="fp-name">
          <span>{family.name}</span>
          {where && <span className="fp-where">{where}</span>}
        </span>
        {preview.data ? (
          <img className="fp-preview" src={preview.data} alt={text || family.name} />
        ) : (
          <span className="fp-plain">{text || family.name}</span>
        )}
      </button>
    </li>
  );
}

export function FontPicker({
  language,
  text = "",
  current,
  onPick,
  onClose,
}: {
  /** A fixed language (the settings' rows); without one, the project's target language. */
  language?: string;
  text?: string;
  current: string | null;
  onPick(family: string): void;
  onClose(): void;
}) {
  const { t } = useTranslation();
  const project = useProject(language === undefined);
  const lang = language ?? project.data?.target_language ?? "en";
  const fonts = useFonts();
  const [search, setSearch] = useState("");
  const [downloading, setDownloading] = useState<FontDownload | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const busy = useRef(false);
  const live = useRef(true);
  const searchRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    live.current = true;
    searchRef.current?.focus();
    // The list is read afresh each time the picker opens: a font may have been added meanwhile.
    void queryClient.invalidateQueries({ queryKey: fontsKey });
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);

  const groups = useMemo(() => pickerGroups(fonts.data, lang, search), [fonts.data, lang, search]);
  const languageName = t(targetLabel(lang));

  const pick = async (family: FontFamily) => {
    if (busy.current) return;
    if (!family.sources.includes("available") || family.sources.includes("bundled") || family.sources.includes("downloaded")) {
      onPick(family.name);
      return;
    }
    busy.current = true;
    setFailed(null);
    setDownloading({ family: family.name, file: "", received: 0, total: 0 });
    const channel = transport().channel<FontDownload>((p) => {
      if (live.current && p) setDownloading({ ...p, family: family.name });
    });
    try {
      await commands.downloadFont(family.name, channel);
      await queryClient.refetchQueries({ queryKey: fontsKey });
      if (live.current) onPick(family.name);
    } catch (e) {
      console.error(`[lurafe] font download failed: ${family.name}: ${e instanceof Error ? e.message : String(e)}`);
      if (live.current) setFailed(family.name);
    } finally {
      channel.close?.();
      busy.current = false;
      if (live.current) setDownloading(null);
    }
  };

  const row = (f: FontFamily) => (
    <FamilyRow
      key={f.name}
      family={f}
      text={text}
      current={f.name === current}
      progress={downloading?.family === f.name ? downloading : null}
      onPick={pick}
    />
  );

  return (
    <aside className="fp" role="dialog" aria-label={t("lurafe.editor.chooseFont")} data-testid="font-picker" data-ui="">
      <header className="fp-head">
        <h2>
          {t("lurafe.editor.font")} · {languageName}
        </h2>
        <Button kind="ghost" height={32} aria-label={t("lurafe.editor.close")} onClick={onClose}>
          <Icon name="x" />
        </Button>
      </header>
      <input
        ref={searchRef}
        type="search"
        className="lk-control fp-search"
        aria-label={t("lurafe.editor.searchFonts")}
        placeholder={t("lurafe.editor.searchFontsCount", { count: groups.count, language: languageName })}
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      {failed && (
        <p role="alert" className="lk-error">
          {t("lurafe.editor.fonts_failed", { family: failed })}
        </p>
      )}
      <div className="fp-list" role="list" aria-label={t("lurafe.editor.fonts")}>
        <section>
          <h3>{t("lurafe.editor.fonts_lurafe")}</h3>
          {groups.roles.map((g) => (
            <div key={g.role}>
              <h4>{t(`lurafe.editor.fonts_role_${g.role}`)}</h4>
              <ul>{g.families.map(row)}</ul>
            </div>
          ))}
        </section>
        <section>
          <h3>{t("lurafe.editor.fonts_computer")}</h3>
          <ul>{groups.computer.map(row)}</ul>
          {language === undefined && (
            <div className="fp-settings">
              <p>{t("lurafe.editor.fonts_addInSettings")}</p>
              <Button
                kind="secondary"
                height={32}
                onClick={() => {
                  onClose();
                  openSettings("fonts");
                }}
              >
                {t("lurafe.editor.openSettings")}
              </Button>
            </div>
          )}
        </section>
      </div>
      <p className="fp-foot">{t("lurafe.editor.fontsNote", { language: languageName })}</p>
    </aside>
  );
}
