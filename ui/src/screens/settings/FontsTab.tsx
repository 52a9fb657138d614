// Fonts: the computer's families added to the editor's list, and a default family per language.
// Both edit the one font-preferences record.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import type { FontPreferences, InstalledFont } from "../../bindings/types.gen";
import { FontPicker } from "../../fonts/FontPicker";
import {
  builtInFamily,
  captionKey,
  defaultRows,
  faceStack,
  installedLanguages,
  languageLabels,
  savePreferences,
  shownPreferences,
  withDefault,
  withoutAdded,
  withoutDefault,
} from "../../fonts/fonts";
import { TARGET_LANGUAGES } from "../../i18n/languages";
import { Button, controlClass, Icon, Menu } from "../../kit/kit";
import { useFontPreferences, useFonts, useInstalledFonts } from "../../state/queries";
import { Section } from "./Section";

/** The installed families that pass the dialog's search and language filter, in the core's order. */
export function filterInstalled(installed: readonly InstalledFont[], search: string, language: string | null): InstalledFont[] {
  const q = search.trim().toLowerCase();
  return installed.filter((f) => (!q || f.name.toLowerCase().includes(q)) && (language === null || f.languages.includes(language)));
}

/** Ticking appends at the end of the selection; unticking takes the family out. */
export function toggled(selection: readonly string[], name: string, on: boolean): string[] {
  const without = selection.filter((n) => n !== name);
  return on ? [...without, name] : without;
}

/** Saves a change made on the record shown now; resolves true when it was stored. */
function change(make: (prefs: FontPreferences) => FontPreferences): Promise<boolean> {
  const shown = shownPreferences();
  if (!shown) return Promise.resolve(false);
  return savePreferences(make(shown)).then(
    () => true,
    () => false,
  );
}

const InstalledRow = memo(function InstalledRow({ font, on, labels, onToggle }: { font: InstalledFont; on: boolean; labels: string; onToggle(name: string, on: boolean): void }) {
  return (
    <li className={on ? "st-font st-font-on" : "st-font"}>
      <label>
        <input type="checkbox" checked={on} onChange={(e) => onToggle(font.name, e.target.checked)} />
        <span className="st-face" style={{ fontFamily: faceStack(font.name) }}>
          {font.name}
        </span>
        {labels}
      </label>
    </li>
  );
});

function AddFontsDialog({
  added,
  installed,
  loading,
  onClose,
}: {
  added: readonly string[];
  installed: readonly InstalledFont[] | undefined;
  loading: boolean;
  onClose(): void;
}) {
  const { t } = useTranslation();
  const [selection, setSelection] = useState<string[]>(() => [...added]);
  const [search, setSearch] = useState("");
  const [language, setLanguage] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  const searchRef = useRef<HTMLInputElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    searchRef.current?.focus();
    // Escape closes the dialog before any other handler of the page sees it; nothing is saved.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      closeRef.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const shown = useMemo(() => filterInstalled(installed ?? [], search, language), [installed, search, language]);
  const chosen = useMemo(() => new Set(selection), [selection]);
  const count = installed?.length ?? 0;
  const toggle = useCallback((name: string, on: boolean) => setSelection((s) => toggled(s, name, on)), []);
  // Families share a few sets of languages: each set's labels are looked up once.
  const labelCache = useMemo(() => new Map<string, string>(), [t]); // eslint-disable-line react-hooks/exhaustive-deps
  const labelsOf = (languages: readonly string[]) => {
    const key = languages.join(",");
    let labels = labelCache.get(key);
    if (labels === undefined) {
      labels = languageLabels(t, languages);
      labelCache.set(key, labels);
    }
    return labels;
  };

  const done = async () => {
    setFailed(false);
    setSaving(true);
    const ok = await change((prefs) => ({ ...prefs, added: [...selection] }));
    setSaving(false);
    if (ok) onClose();
    else setFailed(true);
  };

  return createPortal(
    <div className="lk-veil st-veil" data-ui="">
      <section role="dialog" aria-modal="true" aria-labelledby="add-fonts-title" className="lk-dialog st-add-fonts" data-testid="add-fonts">
        <header className="lk-dialog-head">
          <h2 id="add-fonts-title">{installed ? t("lurafe.settings.addFontsTitle", { count }) : t("lurafe.settings.addFonts")}</h2>
          <Button kind="ghost" aria-label={t("lurafe.editor.close")} onClick={onClose}>
            <Icon name="x" />
          </Button>
        </header>
        <div className="st-tools">
          <input
            ref={searchRef}
            type="search"
            className={controlClass}
            aria-label={t("lurafe.editor.searchFonts")}
            placeholder={t("lurafe.settings.searchInstalled", { count })}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          <select
            className={controlClass}
            aria-label={t("lurafe.settings.fontLanguage")}
            value={language ?? ""}
            onChange={(e) => setLanguage(e.target.value || null)}
          >
            <option value="">{t("lurafe.settings.allLanguages")}</option>
            {TARGET_LANGUAGES.map((l) => (
              <option key={l.code} value={l.code}>
                {t(l.label)}
              </option>
            ))}
          </select>
        </div>
        <div className="st-font-list" data-testid="installed-fonts">
          {loading ? (
            <p className="st-muted">{t("lurafe.settings.readingFonts")}</p>
          ) : (
            <ul>
              {shown.map((f) => (
                <InstalledRow key={f.name} font={f} on={chosen.has(f.name)} labels={labelsOf(f.languages)} onToggle={toggle} />
              ))}
            </ul>
          )}
        </div>
        <footer className="lk-dialog-foot st-foot">
          <span data-testid="fonts-added">{t("lurafe.settings.fontsAdded", { count: selection.length })}</span>
          {failed && (
            <p role="alert" className="lk-error">
              {t("lurafe.settings.fontsSaveFailed")}
            </p>
          )}
          <Button disabled={saving} onClick={() => void done()}>
            {t("lurafe.settings.done")}
          </Button>
        </footer>
      </section>
    </div>,
    document.body,
  );
}

function ComputerFonts({ prefs, installed, onAdd }: { prefs: FontPreferences | undefined; installed: readonly InstalledFont[] | undefined; onAdd(): void }) {
  const { t } = useTranslation();
  const [failed, setFailed] = useState(false);
  const title = t("lurafe.settings.fontsComputer");
  return (
    <Section
      title={title}
      label={title}
      aside={
        <Button kind="secondary" height={36} icon="plus" disabled={!prefs} onClick={onAdd}>
          {t("lurafe.settings.addFonts")}
        </Button>
      }
    >
      {prefs && prefs.added.length > 0 && (
        <ul className="st-added" data-testid="added-fonts">
          {prefs.added.map((name) => (
            <li key={name}>
              <div className="st-added-name">
                <strong className="st-face" style={{ fontFamily: faceStack(name) }}>
                  {name}
                </strong>
                <span className="st-muted">{languageLabels(t, installedLanguages(installed, name))}</span>
              </div>
              <Button
                kind="ghost"
                height={32}
                aria-label={`${t("lurafe.settings.remove")} ${name}`}
                onClick={() => {
                  setFailed(false);
                  void change((p) => withoutAdded(p, name)).then((ok) => setFailed(!ok));
                }}
              >
                {t("lurafe.settings.remove")}
              </Button>
            </li>
          ))}
        </ul>
      )}
      <p className="lk-hint">{t("lurafe.settings.fontsComputerHint")}</p>
      {failed && (
        <p role="alert" className="lk-error">
          {t("lurafe.settings.fontsSaveFailed")}
        </p>
      )}
    </Section>
  );
}

function DefaultFonts({ prefs }: { prefs: FontPreferences | undefined }) {
  const { t } = useTranslation();
  const fonts = useFonts();
  const [failed, setFailed] = useState(false);
  const [menu, setMenu] = useState(false);
  const [picking, setPicking] = useState<string | null>(null);
  const anchor = useRef<HTMLButtonElement>(null);
  const { rows, candidates } = defaultRows(prefs);
  const familyOf = (lang: string) => prefs?.defaults[lang] ?? builtInFamily(lang);
  const save = (make: (p: FontPreferences) => FontPreferences) => {
    setFailed(false);
    void change(make).then((ok) => setFailed(!ok));
  };
  return (
    <Section
      title={t("lurafe.settings.defaultFont")}
      aside={
        <div className="st-menu-anchor">
          <button
            ref={anchor}
            type="button"
            className="lk-button lk-secondary"
            style={{ height: 36 }}
            aria-haspopup="menu"
            aria-expanded={menu}
            disabled={!prefs || candidates.length === 0}
            onClick={() => setMenu((m) => !m)}
          >
            <Icon name="plus" size={16} />
            {t("lurafe.settings.addLanguage")}
          </button>
          {menu && (
            <div className="st-menu" role="presentation">
              <Menu
                anchor={anchor}
                onClose={() => setMenu(false)}
                items={candidates.map((l) => ({ label: t(l.label), onSelect: () => setPicking(l.code) }))}
                style={{ width: 280 }}
              />
            </div>
          )}
        </div>
      }
    >
      {rows.length > 0 && (
        <ul className="st-defaults" data-testid="default-fonts">
          {rows.map((l) => {
            const family = familyOf(l.code);
            const name = t(l.label);
            return (
              <li key={l.code} data-lang={l.code}>
                <span className="st-default-lang">{name}</span>
                <button type="button" className="lk-control st-default-font" disabled={!prefs} onClick={() => setPicking(l.code)}>
                  <strong className="st-face" style={{ fontFamily: faceStack(family) }}>
                    {family}
                  </strong>
                  <span className="st-muted">{t(captionKey(l.code, family, fonts.data))}</span>
                  <Icon name="search" size={16} />
                </button>
                <Button kind="ghost" height={32} aria-label={`${t("lurafe.settings.remove")} ${name}`} onClick={() => save((p) => withoutDefault(p, l.code))}>
                  {t("lurafe.settings.remove")}
                </Button>
              </li>
            );
          })}
        </ul>
      )}
      <p className="lk-hint">{t("lurafe.settings.defaultFontHint")}</p>
      {failed && (
        <p role="alert" className="lk-error">
          {t("lurafe.settings.fontsSaveFailed")}
        </p>
      )}
      {picking && (
        <FontPicker
          language={picking}
          current={familyOf(picking)}
          onClose={() => setPicking(null)}
          onPick={(family) => {
            const lang = picking;
            setPicking(null);
            save((p) => withDefault(p, lang, family));
          }}
        />
      )}
    </Section>
  );
}

export function FontsTab() {
  const prefs = useFontPreferences();
  const [adding, setAdding] = useState(false);
  const installed = useInstalledFonts((prefs.data?.added.length ?? 0) > 0 || adding);
  return (
    <>
      <ComputerFonts prefs={prefs.data} installed={installed.data} onAdd={() => setAdding(true)} />
      <DefaultFonts prefs={prefs.data} />
      {adding && prefs.data && (
        <AddFontsDialog added={prefs.data.added} installed={installed.data} loading={installed.isLoading} onClose={() => setAdding(false)} />
      )}
    </>
  );
}

