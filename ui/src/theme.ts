// The colour theme: a class ("light" or "dark") and the colour scheme on the document's root element,
// as the page document's inline script sets them before the first paint. "system" follows the
// operating system's dark-mode preference, also while the application runs.

export type Theme = "light" | "dark" | "system";
export const THEMES: readonly Theme[] = ["light", "dark", "system"];
export const THEME_KEY = "lurafe.theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

/** The stored theme; "light" when none is stored, the value is not a theme, or storage fails. */
export function readTheme(): Theme {
  try {
    const v = window.localStorage.getItem(THEME_KEY);
    return v === "dark" || v === "system" ? v : "light";
  } catch {
    return "light";
  }
}

function writeTheme(theme: Theme): void {
  try {
    window.localStorage.setItem(THEME_KEY, theme);
  } catch {
    // not kept: the next start shows the default
  }
}

function systemIsDark(win: Window): boolean {
  try {
    return !!win.matchMedia?.(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

/** "light" or "dark": what a theme shows now. */
export function resolveTheme(theme: Theme, win: Window = window): "light" | "dark" {
  if (theme === "system") return systemIsDark(win) ? "dark" : "light";
  return theme;
}

function apply(theme: Theme, win: Window): void {
  const root = win.document.documentElement;
  const shown = resolveTheme(theme, win);
  root.classList.remove("light", "dark");
  root.classList.add(shown);
  root.style.colorScheme = shown;
}

let current: Theme = "light";
let shownIn: Window | null = null;

/**
 * Takes over from the page's script: applies the stored theme and, while it is "system", follows the
 * system's preference. Returns the function that stops following.
 */
export function startTheme(win: Window = window): () => void {
  current = readTheme();
  shownIn = win;
  apply(current, win);
  let query: MediaQueryList | null = null;
  try {
    query = win.matchMedia?.(DARK_QUERY) ?? null;
  } catch {
    query = null;
  }
  const onChange = () => {
    if (current === "system") apply(current, win);
  };
  query?.addEventListener?.("change", onChange);
  return () => {
    query?.removeEventListener?.("change", onChange);
    if (shownIn === win) shownIn = null;
  };
}

/** The reader's choice: stored and applied at once. */
export function setTheme(theme: Theme, win: Window = shownIn ?? window): void {
  current = theme;
  writeTheme(theme);
  apply(theme, win);
}
