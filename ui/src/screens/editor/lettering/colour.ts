// Colours of the colour field: held as hue, saturation and value, written as RGB with full alpha.
export type Rgba = [number, number, number, number];

export interface Hsv {
  /** Degrees, 0 to 360. */
  h: number;
  /** 0 to 1. */
  s: number;
  /** 0 to 1. */
  v: number;
}

export function hsvToRgba({ h, s, v }: Hsv): Rgba {
  const hh = (((h % 360) + 360) % 360) / 60;
  const c = v * s;
  const x = c * (1 - Math.abs((hh % 2) - 1));
  const m = v - c;
  const [r, g, b] =
    hh < 1 ? [c, x, 0] : hh < 2 ? [x, c, 0] : hh < 3 ? [0, c, x] : hh < 4 ? [0, x, c] : hh < 5 ? [x, 0, c] : [c, 0, x];
  return [Math.round((r + m) * 255), Math.round((g + m) * 255), Math.round((b + m) * 255), 255];
}

/** The HSV of a colour; a grey has no hue of its own and takes the one given. */
export function rgbaToHsv([r8, g8, b8]: readonly number[], hue = 0): Hsv {
  const r = r8 / 255;
  const g = g8 / 255;
  const b = b8 / 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const d = max - min;
  let h = hue;
  if (d > 0) {
    if (max === r) h = 60 * (((g - b) / d) % 6);
    else if (max === g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
    if (h < 0) h += 360;
  }
  return { h, s: max === 0 ? 0 : d / max, v: max };
}

const hex2 = (n: number) => Math.max(0, Math.min(255, Math.round(n))).toString(16).padStart(2, "0").toUpperCase();

/** "#" and six upper-case hex digits. */
export const toHex = (c: readonly number[]) => `#${hex2(c[0])}${hex2(c[1])}${hex2(c[2])}`;

/** Six hex digits, with or without "#", in any case; none for anything else. */
export function parseHex(text: string): Rgba | null {
  const m = /^#?([0-9a-f]{6})$/i.exec(text.trim());
  if (!m) return null;
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255, 255];
}

/**
 * The HSV to hold for a colour that came from outside: the one held already when it gives that
 * colour (so a grey keeps its hue, and a black its hue and saturation), else the colour's own.
 */
export function followHsv(held: Hsv, color: readonly number[]): Hsv {
  if (toHex(hsvToRgba(held)) === toHex(color)) return held;
  return rgbaToHsv(color, held.h);
}

export const SWATCHES = ["#0A0A0A", "#FFFFFF", "#D01616", "#1F5FD1", "#1E8A3A", "#F2C200", "#7A7A7A"] as const;
