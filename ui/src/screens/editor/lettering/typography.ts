// The lettering panel's rules, free of React: what each field shows over one or several lines with
// the changes not yet stored, what a font offers, the size feedback, and the writer that stores the
// changes one write at a time.
import type { FontFamily, TextState, Typography } from "../../../bindings/types.gen";

export type Field = keyof Typography;
export type Changes = Partial<Typography>;

/** The record of a line never lettered: every field automatic. */
export const DEFAULT_TYPOGRAPHY: Typography = {
  preferred_font: null,
  font_weight: null,
  font_style: null,
  size: null,
  auto_fit: true,
  color: null,
  stroke_color: null,
  stroke_width: null,
  alignment: null,
  writing_mode: null,
  line_height: null,
  letter_spacing: null,
};

export const FIELDS = Object.keys(DEFAULT_TYPOGRAPHY) as Field[];

export const BLACK: [number, number, number, number] = [0, 0, 0, 255];
export const WHITE: [number, number, number, number] = [255, 255, 255, 255];

export const recordOf = (line: { typography: Typography | null }): Typography => line.typography ?? DEFAULT_TYPOGRAPHY;

/** A line's record with the changes laid over it: what is written for it. */
export const overlaid = (line: { typography: Typography | null }, changes: Changes): Typography => ({ ...recordOf(line), ...changes });

export interface Shown {
  /** The reference line's values with the changes over them. */
  values: Typography;
  /** Fields without a change in which some line differs from the reference. */
  mixed: ReadonlySet<Field>;
}

/** What the panel shows over the lines (the first is the reference) and the pending changes. */
export function shownTypography(lines: readonly { typography: Typography | null }[], changes: Changes): Shown {
  const reference = lines.length ? recordOf(lines[0]) : DEFAULT_TYPOGRAPHY;
  const mixed = new Set<Field>();
  for (const field of FIELDS) {
    if (field in changes) continue;
    const own = JSON.stringify(reference[field]);
    if (lines.some((l) => JSON.stringify(recordOf(l)[field]) !== own)) mixed.add(field);
  }
  return { values: { ...reference, ...changes }, mixed };
}

export const REGULAR = 400;
export const BOLD = 700;

/** The weights a family offers: fixed weights, and of a variable face 400, 700 and its maximum when in range. */
export function weightsOffered(family: Pick<FontFamily, "faces"> | undefined): number[] {
  if (!family) return [REGULAR, BOLD];
  const out = new Set<number>();
  for (const face of family.faces) {
    const range = face.weight_range;
    if (range) {
      for (const w of [REGULAR, BOLD, range.maximum]) if (w >= range.minimum && w <= range.maximum) out.add(w);
    } else {
      out.add(face.weight);
    }
  }
  return [...out].sort((a, b) => a - b);
}

export function shownWeight(weight: number | null, offered: readonly number[]): number {
  if (weight != null) return weight;
  if (offered.includes(REGULAR)) return REGULAR;
  return offered[0] ?? REGULAR;
}

export function italicOffered(family: Pick<FontFamily, "faces"> | undefined, style: Typography["font_style"]): boolean {
  return style === "italic" || style === "oblique" || !!family?.faces.some((f) => f.style !== "normal");
}

export function isVertical(t: Pick<Typography, "writing_mode">, state: Pick<TextState, "vertical"> | undefined): boolean {
  return t.writing_mode != null ? t.writing_mode === "Vertical" : (state?.vertical ?? false);
}

export function shownAlignment(t: Pick<Typography, "alignment">, vertical: boolean): NonNullable<Typography["alignment"]> {
  return t.alignment ?? (vertical ? "Start" : "Center");
}

export type OutlineShown = "auto" | "none" | number;
export function outlineShown(width: number | null): OutlineShown {
  if (width == null) return "auto";
  return width <= 0 ? "none" : width;
}

export type SizeFeedback = { kind: "overflow" } | { kind: "shrunk"; size: number } | null;

/** What the renderer says about the reference line's size. */
export function sizeFeedback(t: Pick<Typography, "size" | "auto_fit">, state: Pick<TextState, "font_size" | "overflow"> | undefined): SizeFeedback {
  if (!state) return null;
  if (state.overflow) return { kind: "overflow" };
  const set = Math.round(state.font_size);
  if (t.size != null && t.auto_fit && set < Math.round(t.size)) return { kind: "shrunk", size: set };
  if (t.size == null && state.font_size > 0) return { kind: "shrunk", size: set };
  return null;
}

/** Turning fitting on or off: off fixes the size at the current one, else the renderer's, else 24. */
export function fitChange(on: boolean, size: number | null, state: Pick<TextState, "font_size"> | undefined): Changes {
  if (on) return { auto_fit: true };
  const fixed = size ?? (state && state.font_size > 0 ? Math.round(state.font_size) : 24);
  return { auto_fit: false, size: fixed };
}

/** An outline width chosen: Auto and a number give an outline colour when the line has none. */
export function outlineChange(choice: OutlineShown, strokeColor: Typography["stroke_color"]): Changes {
  if (choice === "none") return { stroke_width: 0 };
  const changes: Changes = { stroke_width: choice === "auto" ? null : choice };
  if (strokeColor == null) changes.stroke_color = WHITE;
  return changes;
}

/** An outline colour chosen: an outline set to None comes back as Auto. */
export function outlineColourChange(color: [number, number, number, number], width: number | null): Changes {
  const changes: Changes = { stroke_color: color };
  if (width != null && width <= 0) changes.stroke_width = null;
  return changes;
}

// ---- the writer -------------------------------------------------------------------------------------

export interface Update {
  layer: string;
  typography: Typography;
}

export interface WriterDeps {
  /** The lines as they stand now (their stored records). */
  lines(): readonly { id: string; typography: Typography | null }[];
  write(updates: Update[]): Promise<unknown>;
  /** Reloads what the lines show; awaited before the changes it carried are let go. */
  reload(): Promise<unknown>;
  failed(error: unknown): void;
}

/**
 * Holds the changes not stored yet and writes them, one write at a time: two writes in flight could
 * land in either order, the older undoing the newer. A change made while a write is out is sent by
 * the next write, which carries every change still held (a reload that failed leaves the stored
 * records behind; the changes carried again make up for it). Only once a write made after the last
 * change has succeeded and been reloaded are the changes let go; a failed write lets go of the
 * changes it carried, and any made after it go out in the next one.
 */
export class TypographyWriter {
  private changes: Changes = {};
  /** Per field, the number of the change that set it last. */
  private stamps = new Map<Field, number>();
  private counter = 0;
  private sending = false;
  private generation = 0;
  private listeners = new Set<() => void>();

  constructor(private readonly deps: WriterDeps) {}

  /** The changes not stored yet. */
  pending(): Changes {
    return this.changes;
  }

  busy(): boolean {
    return this.sending;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  change(changes: Changes): void {
    const stamp = ++this.counter;
    this.changes = { ...this.changes, ...changes };
    for (const field of Object.keys(changes) as Field[]) this.stamps.set(field, stamp);
    this.emit();
    void this.pump();
  }

  /** The set of lines changed: what was held is forgotten (a write out finishes for the old lines). */
  reset(): void {
    this.generation += 1;
    this.changes = {};
    this.stamps.clear();
    this.emit();
  }

  private emit(): void {
    for (const l of this.listeners) l();
  }

  private letGo(upTo: number): void {
    const kept: Changes = {};
    for (const [field, stamp] of this.stamps) {
      if (stamp <= upTo) this.stamps.delete(field);
      else (kept as Record<string, unknown>)[field] = this.changes[field];
    }
    this.changes = kept;
    this.emit();
  }

  private async pump(): Promise<void> {
    if (this.sending) return;
    this.sending = true;
    try {
      let sent = 0;
      for (;;) {
        const generation = this.generation;
        const newest = Math.max(0, ...this.stamps.values());
        if (this.stamps.size === 0 || newest <= sent) break;
        const changes = this.changes;
        const updates = this.deps.lines().map((l) => ({ layer: l.id, typography: overlaid(l, changes) }));
        sent = this.counter;
        let ok = true;
        try {
          await this.deps.write(updates);
        } catch (e) {
          ok = false;
          this.deps.failed(e);
        }
        if (ok) await this.deps.reload().catch(() => undefined);
        if (generation !== this.generation) {
          sent = 0;
          continue;
        }
        // A success is let go only when nothing changed meanwhile: the next write carries it again.
        if (!ok || this.counter === sent) this.letGo(sent);
      }
    } finally {
      this.sending = false;
      this.emit();
    }
  }
}
