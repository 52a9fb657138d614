// The editor's key map: the actions the reader can put on keys, their defaults, how a key press is
// written as a key string and shown as a label. The map is kept in local storage.
import { create } from "zustand";

export const ACTIONS = [
  "select",
  "outline",
  "box",
  "mask",
  "brush",
  "eraser",
  "picker",
  "pan",
  "undo",
  "redo",
  "fit",
  "previousPage",
  "nextPage",
  "original",
] as const;
export type KeyAction = (typeof ACTIONS)[number];
export type KeyMap = Record<KeyAction, string>;

export const DEFAULT_KEYS: Readonly<KeyMap> = {
  select: "v",
  outline: "a",
  box: "t",
  mask: "m",
  brush: "b",
  eraser: "e",
  picker: "i",
  pan: "h",
  undo: "Mod+z",
  redo: "Shift+Mod+z",
  fit: "0",
  previousPage: "ArrowLeft",
  nextPage: "ArrowRight",
  original: "o",
};

export const SHORTCUTS_KEY = "lurafe.shortcuts";

/** The stored map over the defaults: only string entries of known actions count. */
export function parseKeyMap(stored: string | null): KeyMap {
  const keys: KeyMap = { ...DEFAULT_KEYS };
  if (stored === null) return keys;
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return keys;
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return keys;
  for (const action of ACTIONS) {
    const v = (value as Record<string, unknown>)[action];
    if (typeof v === "string") keys[action] = v;
  }
  return keys;
}

function loadKeys(): KeyMap {
  try {
    return parseKeyMap(window.localStorage.getItem(SHORTCUTS_KEY));
  } catch {
    return { ...DEFAULT_KEYS };
  }
}

function saveKeys(keys: KeyMap): void {
  try {
    window.localStorage.setItem(SHORTCUTS_KEY, JSON.stringify(keys));
  } catch {
    // kept in memory for this run
  }
}

/** `assign`'s rule on a map: an action that already has the key takes over this action's key. */
export function withKey(keys: KeyMap, action: KeyAction, key: string): KeyMap {
  const next = { ...keys };
  const holder = ACTIONS.find((a) => a !== action && keys[a] === key);
  if (holder) next[holder] = keys[action];
  next[action] = key;
  return next;
}

export interface KeyStore {
  keys: KeyMap;
  assign(action: KeyAction, key: string): void;
  reset(): void;
}

export const useKeys = create<KeyStore>()((set, get) => ({
  keys: loadKeys(),
  assign: (action, key) => {
    const keys = withKey(get().keys, action, key);
    saveKeys(keys);
    set({ keys });
  },
  reset: () => {
    const keys = { ...DEFAULT_KEYS };
    saveKeys(keys);
    set({ keys });
  },
}));

type Platform = Pick<Navigator, "platform">;

/** Mac-like platforms put "Mod" on the Command key. */
export function isMacLike(nav: Platform = navigator): boolean {
  return /Mac|iPhone|iPad/.test(nav.platform ?? "");
}

const MODIFIER_ONLY = new Set(["Shift", "Meta", "Control", "Alt", "CapsLock"]);

type KeyPress = Pick<KeyboardEvent, "key" | "shiftKey" | "altKey" | "ctrlKey" | "metaKey">;

/** The key string of a press ("Shift+Mod+z"); null for a press of a modifier alone. */
export function keyString(e: KeyPress, mac: boolean = isMacLike()): string | null {
  if (MODIFIER_ONLY.has(e.key)) return null;
  const parts: string[] = [];
  if (e.shiftKey) parts.push("Shift");
  if (e.altKey) parts.push("Alt");
  if (mac ? e.metaKey : e.ctrlKey) parts.push("Mod");
  parts.push(e.key.length === 1 ? e.key.toLowerCase() : e.key);
  return parts.join("+");
}

const ARROWS: Record<string, string> = { ArrowLeft: "←", ArrowRight: "→", ArrowUp: "↑", ArrowDown: "↓" };

/** How a key string reads on badges, in titles and in the settings ("Shift Ctrl Z"). */
export function keyLabel(key: string, mac: boolean = isMacLike()): string {
  // A "+" key is the last part when the string ends with "++" or is "+" alone.
  const parts = key === "+" ? ["+"] : key.endsWith("++") ? [...key.slice(0, -2).split("+"), "+"] : key.split("+");
  return parts
    .map((p) => {
      if (p === "Mod") return mac ? "⌘" : "Ctrl";
      if (p === "Shift") return mac ? "⇧" : "Shift";
      if (p === "Alt") return mac ? "⌥" : "Alt";
      if (p in ARROWS) return ARROWS[p];
      if (p === "Escape") return "Esc";
      if (p === " " || p === "") return "Space";
      return p.toUpperCase();
    })
    .join(" ");
}

/** The first action (in the table's order) on that key string. */
export function actionFor(keys: KeyMap, key: string): KeyAction | null {
  return ACTIONS.find((a) => keys[a] === key) ?? null;
}
