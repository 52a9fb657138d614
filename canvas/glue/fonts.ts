// Glyph outlines from the font resources by HarfBuzz (harfbuzzjs): one face per font and face index, one
// font per variation instance, at a scale of one unit per font unit. The runs carry normalized coordinates
// (2.14, after the font's `avar` mapping); harfbuzzjs takes user values, so each is taken back through
// the inverse `avar` segment map and spread over the `fvar` axis range.
import type { Outline, OutlineSource } from "./vector";

/* eslint-disable @typescript-eslint/no-explicit-any */
type HarfBuzz = any;

export interface AxisRange {
  tag: string;
  min: number;
  default: number;
  max: number;
}

// The `avar` segment maps, one list of (from, to) pairs per axis (normalized, as F2Dot14 / 16384); empty
// when the font has no usable table.
export function parseAvar(table: Uint8Array | undefined): [number, number][][] {
  if (!table || table.length < 8) return [];
  const v = new DataView(table.buffer, table.byteOffset, table.byteLength);
  if (v.getUint16(0) !== 1) return [];
  const count = v.getUint16(6);
  const maps: [number, number][][] = [];
  let at = 8;
  for (let a = 0; a < count; ++a) {
    if (at + 2 > table.length) return [];
    const n = v.getUint16(at);
    at += 2;
    if (at + 4 * n > table.length) return [];
    const map: [number, number][] = [];
    for (let i = 0; i < n; ++i, at += 4) map.push([v.getInt16(at) / 16384, v.getInt16(at + 2) / 16384]);
    maps.push(map);
  }
  return maps;
}

// The coordinate before the segment map that gives `to` (the map's inverse; maps are non-decreasing).
export function unmapAvar(map: [number, number][], to: number): number {
  if (map.length < 2) return to;
  if (to <= map[0][1]) return map[0][0];
  for (let i = 1; i < map.length; ++i) {
    const [f0, t0] = map[i - 1];
    const [f1, t1] = map[i];
    if (to <= t1) return t1 === t0 ? f0 : f0 + ((to - t0) * (f1 - f0)) / (t1 - t0);
  }
  return map[map.length - 1][0];
}

// The user value of a normalized coordinate on an axis.
export function userValue(axis: AxisRange, normalized: number): number {
  if (normalized < 0) return axis.default + normalized * (axis.default - axis.min);
  return axis.default + normalized * (axis.max - axis.default);
}

// The variation settings for the 2.14 coordinates of a run (in axis order; missing ones at the default).
export function variationsOf(axes: AxisRange[], avar: [number, number][][], coords: number[]): { tag: string; value: number }[] {
  return axes.map((axis, i) => {
    const c = Math.max(-1, Math.min(1, (coords[i] ?? 0) / 16384));
    const before = avar.length === axes.length ? unmapAvar(avar[i], c) : c;
    return { tag: axis.tag, value: userValue(axis, before) };
  });
}

// How many faces the font file holds: a collection's count, 1 for a single face, 0 for neither.
export function faceCount(bytes: Uint8Array): number {
  if (bytes.length < 12) return 0;
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = v.getUint32(0);
  if (tag === 0x74746366) return v.getUint32(8); // 'ttcf'
  return tag === 0x00010000 || tag === 0x4f54544f || tag === 0x74727565 || tag === 0x74797031 ? 1 : 0; // OTTO, true, typ1
}

interface FaceEntry {
  face: any;
  upem: number;
  glyphs: number;
  axes: AxisRange[];
  avar: [number, number][][];
  fonts: Map<string, any>;
  outlines: Map<string, Outline | null>;
}

const MAX_FONTS = 16;
const MAX_OUTLINES = 65536;

export class HarfBuzzOutlines implements OutlineSource {
  readonly #hb: HarfBuzz;
  readonly #bytes: (font: string) => Uint8Array | null;
  readonly #faces = new Map<string, FaceEntry | null>();
  #draw: any;
  #sink: Outline = [];
  #outlineCount = 0;

  // `bytes` gives a font resource's bytes by its id (null when it is not installed).
  constructor(hb: HarfBuzz, bytes: (font: string) => Uint8Array | null) {
    this.#hb = hb;
    this.#bytes = bytes;
  }

  #funcs(): any {
    if (this.#draw) return this.#draw;
    const d = new this.#hb.DrawFuncs();
    d.setMoveToFunc((x: number, y: number) => this.#sink.push(0, x, y));
    d.setLineToFunc((x: number, y: number) => this.#sink.push(1, x, y));
    d.setQuadraticToFunc((cx: number, cy: number, x: number, y: number) => this.#sink.push(2, cx, cy, x, y));
    d.setCubicToFunc((a: number, b: number, c: number, e: number, x: number, y: number) => this.#sink.push(3, a, b, c, e, x, y));
    d.setClosePathFunc(() => this.#sink.push(4));
    this.#draw = d;
    return d;
  }

  #face(font: string, index: number): FaceEntry | null {
    const key = `${font}/${index}`;
    if (this.#faces.has(key)) {
      const hit = this.#faces.get(key)!;
      // Most recently used last.
      this.#faces.delete(key);
      this.#faces.set(key, hit);
      return hit;
    }
    let entry: FaceEntry | null = null;
    const bytes = this.#bytes(font);
    if (bytes && index < faceCount(bytes)) {
      try {
        const face = new this.#hb.Face(new this.#hb.Blob(bytes), index);
        // A face index past the file's faces gives a face without tables; the glyph count is maxp's.
        const maxp: Uint8Array | undefined = face.referenceTable("maxp");
        const glyphs = maxp && maxp.length >= 6 ? (maxp[4] << 8) | maxp[5] : 0;
        if (face.upem > 0 && glyphs > 0) {
          const infos = Object.values(face.getAxisInfos?.() ?? {}) as any[];
          infos.sort((a, b) => a.axisIndex - b.axisIndex);
          const axes = infos.map((a) => ({ tag: a.tag, min: a.min, default: a.default, max: a.max }));
          entry = { face, upem: face.upem, glyphs, axes, avar: parseAvar(face.referenceTable?.("avar")), fonts: new Map(), outlines: new Map() };
        }
      } catch {
        entry = null;
      }
    }
    // A missing font is not remembered: it may be installed later.
    if (bytes) {
      this.#faces.set(key, entry);
      while (this.#faces.size > MAX_FONTS) this.#faces.delete(this.#faces.keys().next().value as string);
    }
    return entry;
  }

  unitsPerEm(font: string, faceIndex: number): number {
    return this.#face(font, faceIndex)?.upem ?? 0;
  }

  outline(font: string, faceIndex: number, coords: number[], glyph: number): Outline | null {
    const entry = this.#face(font, faceIndex);
    if (!entry) return null;
    const instance = coords.join(",");
    const key = `${instance}/${glyph}`;
    if (entry.outlines.has(key)) return entry.outlines.get(key)!;
    let hbFont = entry.fonts.get(instance);
    if (!hbFont) {
      hbFont = new this.#hb.Font(entry.face);
      hbFont.setScale(entry.upem, entry.upem);
      if (coords.length > 0 && entry.axes.length > 0) {
        hbFont.setVariations(variationsOf(entry.axes, entry.avar, coords).map((v) => new this.#hb.Variation(v.tag, v.value)));
      }
      entry.fonts.set(instance, hbFont);
    }
    let out: Outline | null = null;
    if (glyph < entry.glyphs) {
      this.#sink = [];
      hbFont.drawGlyph(glyph, this.#funcs());
      out = this.#sink;
      this.#sink = [];
    }
    if (++this.#outlineCount > MAX_OUTLINES) {
      for (const e of this.#faces.values()) e?.outlines.clear();
      this.#outlineCount = 1;
    }
    entry.outlines.set(key, out);
    return out;
  }
}

// harfbuzzjs, loaded once for the page (its module compiles its own WebAssembly).
let loading: Promise<HarfBuzz> | undefined;
export function loadHarfBuzz(): Promise<HarfBuzz> {
  loading ??= import("harfbuzzjs").catch((e) => {
    loading = undefined;
    throw new Error(`glyph outline module failed to load: ${e instanceof Error ? e.message : String(e)}`);
  });
  return loading;
}
