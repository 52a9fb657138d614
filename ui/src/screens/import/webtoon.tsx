// The webtoon side of the import screen: pages or one long strip, the check that the strip has one
// width, the cut and the preview of its pages. The import screen holds the state; this file holds the
// rules and the blocks it draws.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { call, commands } from "../../bindings/commands";
import { transport } from "../../bindings/transport";
import type { ImportImage, ImportPreview, TaskProgress, WebtoonPreview } from "../../bindings/types.gen";
import { Button, Choice, Icon, Meter } from "../../kit/kit";
import type { IconName } from "../../kit/icons";
import { importWebtoonKey, queryClient, useImportThumbnail, useWebtoonThumbnail } from "../../state/queries";
import "./webtoon.css";

export type Kind = "pages" | "webtoon";
export type WidthShow = "all" | "other";

export interface WidthAnalysis {
  /** The width more than half of the images have; none without such a majority. */
  common: number | null;
  /** Positions (from 0) of the images whose width is not the common one. */
  other: number[];
  /** Some image is more than 2.5 times as high as it is wide. */
  long: boolean;
}

/** How many tiles a cut preview shows before the "more" line. */
export const CUT_TILES = 8;

export function analyseWidths(images: readonly ImportImage[]): WidthAnalysis {
  const counts = new Map<number, number>();
  for (const image of images) counts.set(image.width, (counts.get(image.width) ?? 0) + 1);
  // A strict majority: at most one width can have it, so there is no tie to break.
  let common: number | null = null;
  for (const [width, count] of counts) if (count * 2 > images.length) common = width;
  const other = common === null ? [] : images.flatMap((image, i) => (image.width === common ? [] : [i]));
  const long = images.some((image) => image.height > 2.5 * image.width);
  return { common, other, long };
}

export function readyToCut(kind: Kind, a: WidthAnalysis): boolean {
  return kind === "webtoon" && a.common !== null && a.other.length === 0;
}

/**
 * Runs the cut whenever ready (and again when `preview` changes); superseded calls are ignored.
 *
 * Every run takes a number from a counter; leaving the run (not ready any more, a new preview, the
 * screen gone) moves the counter on, so a late answer or progress record of an earlier call no longer
 * matches and is dropped.
 */
export function useWebtoonCut(preview: ImportPreview | null, ready: boolean): { cut: WebtoonPreview | null; progress: TaskProgress | null } {
  const [cut, setCut] = useState<WebtoonPreview | null>(null);
  const [progress, setProgress] = useState<TaskProgress | null>(null);
  const calls = useRef(0);
  useEffect(() => {
    const mine = ++calls.current;
    const current = () => calls.current === mine;
    setCut(null);
    setProgress(null);
    if (!ready || !preview) return;
    const channel = transport().channel<TaskProgress>((record) => {
      if (current()) setProgress(record);
    });
    // The tiles of an earlier cut show other pages: they go before the new cut is asked for.
    queryClient.removeQueries({ queryKey: importWebtoonKey });
    call(commands.cutImportWebtoon, channel)
      .then(
        (result) => {
          if (current()) setCut(result);
        },
        // Reported by `call`; the reading status stays with its meter at 0.
        () => undefined,
      )
      .finally(() => {
        if (current()) setProgress(null);
        channel.close();
      });
    return () => {
      if (current()) calls.current++;
      channel.close();
    };
  }, [preview, ready]);
  return { cut, progress };
}

// ---- small pieces --------------------------------------------------------------------------------

export function AlertBox({ children }: { children: ReactNode }) {
  return (
    <div role="alert" className="wt-alert">
      <Icon name="alert" />
      <span>{children}</span>
    </div>
  );
}

function SignalBox({ icon, children }: { icon: IconName; children: ReactNode }) {
  return (
    <div role="status" className="wt-signal">
      <Icon name={icon} />
      <span>{children}</span>
    </div>
  );
}

/**
 * One image tile: a frame of the given aspect showing the image from its top, cropped to fill (a toned
 * box until it is loaded), an optional remove button in its corner and a caption under it.
 */
export function ImageTile({
  src,
  aspect,
  number,
  caption,
  onRemove,
  marked,
}: {
  src: string | null | undefined;
  /** Width over height, as CSS writes it ("360 / 509"). */
  aspect: string;
  /** Position + 1: the alternative text and the default caption. */
  number: number;
  caption?: ReactNode;
  onRemove?: () => void;
  /** An image of another width: a thick signal outline and an alert before its caption. */
  marked?: boolean;
}) {
  const { t } = useTranslation();
  const remove = t("lurafe.import.removeImage");
  return (
    <figure className={marked ? "wt-tile wt-marked" : "wt-tile"} data-testid="import-tile">
      <div className="wt-frame" style={{ aspectRatio: aspect }}>
        {src ? <img src={src} alt={t("lurafe.home.pageN", { page: number })} /> : <div className="wt-toned" />}
        {onRemove && (
          <button type="button" className="wt-remove" aria-label={remove} title={remove} onClick={onRemove}>
            <Icon name="x" size={14} strokeWidth={3} />
          </button>
        )}
      </div>
      <figcaption>
        {marked && <Icon name="alert" size={14} />}
        {caption ?? number}
      </figcaption>
    </figure>
  );
}

/** A tile of the pending import, by its position in the volume (the page tiles use it too). */
export function PageTile({ index, caption, marked, onRemove }: { index: number; caption?: ReactNode; marked?: boolean; onRemove?: () => void }) {
  const { data } = useImportThumbnail(index);
  return <ImageTile src={data} aspect="360 / 509" number={index + 1} caption={caption} marked={marked} onRemove={onRemove} />;
}

/** A page of the cut at 1 : ratio. */
function CutTile({ index, ratio }: { index: number; ratio: number }) {
  const { data } = useWebtoonThumbnail(index);
  const aspect = Number.isFinite(ratio) && ratio > 0 ? `1 / ${ratio}` : "1 / 1";
  return <ImageTile src={data} aspect={aspect} number={index + 1} />;
}

// ---- the kind row and the block -------------------------------------------------------------------

/** The Pages / Webtoon choice with the long hint; shown whenever a preview exists. */
export function KindRow({ kind, long, onKind, disabled }: { kind: Kind; long: boolean; onKind(kind: Kind): void; disabled?: boolean }) {
  const { t } = useTranslation();
  return (
    <div className="wt-kind-row">
      <Choice<Kind>
        name={t("lurafe.import.kind")}
        value={kind}
        disabled={disabled}
        onChange={onKind}
        options={[
          { value: "pages", label: t("lurafe.import.pages") },
          { value: "webtoon", label: t("lurafe.import.webtoon") },
        ]}
      />
      {kind === "pages" && long && (
        <span className="wt-note">
          <Icon name="alert" size={16} />
          {t("lurafe.import.longHint")}
        </span>
      )}
    </div>
  );
}

/** Shown instead of the page-order block for the webtoon kind. */
export function WebtoonBlock({
  preview,
  analysis,
  show,
  onShow,
  cut,
  progress,
  onRemove,
}: {
  preview: ImportPreview;
  analysis: WidthAnalysis;
  show: WidthShow;
  onShow(s: WidthShow): void;
  cut: WebtoonPreview | null;
  progress: TaskProgress | null;
  onRemove(indices: number[]): void;
}) {
  const { t } = useTranslation();
  const { common, other } = analysis;

  if (common === null) return <AlertBox>{t("lurafe.import.widthsDiffer")}</AlertBox>;

  if (other.length > 0) {
    const positions = show === "other" ? other : preview.images.map((_, i) => i);
    return (
      <div className="wt-block">
        <AlertBox>{t("lurafe.import.otherWidth", { count: other.length })}</AlertBox>
        <div className="wt-show-row">
          <span className="lk-label">{t("lurafe.import.show")}</span>
          <Choice<WidthShow>
            name={t("lurafe.import.show")}
            value={show}
            onChange={onShow}
            options={[
              { value: "all", label: `${t("lurafe.import.all")} ${preview.pages}` },
              { value: "other", label: `${t("lurafe.import.anotherWidth")} ${other.length}` },
            ]}
          />
          <Button kind="secondary" icon="trash" height={40} className="wt-remove-all" onClick={() => onRemove([...other])}>
            {t("lurafe.import.removeThese", { count: other.length })}
          </Button>
        </div>
        <div className="wt-grid wt-grid-6">
          {positions.map((i) => {
            const image = preview.images[i];
            if (!image) return null;
            return (
              <PageTile
                key={`${i}:${image.name}`}
                index={i}
                marked={image.width !== common}
                caption={`${i + 1} · ${image.name} · ${image.width} px`}
                onRemove={() => onRemove([i])}
              />
            );
          })}
        </div>
      </div>
    );
  }

  if (!cut) {
    const known = progress !== null && progress.total > 0;
    return (
      <div className="wt-block" data-testid="webtoon-reading">
        <p className="wt-status">
          {known ? t("lurafe.import.readingOf", { done: progress.done, count: progress.total }) : t("lurafe.import.reading", { count: preview.pages })}
        </p>
        <Meter label={t("lurafe.import.readingLabel")} value={known ? (progress.done / progress.total) * 100 : 0} />
      </div>
    );
  }

  const shown = cut.ratios.slice(0, CUT_TILES);
  return (
    <div className="wt-block">
      <SignalBox icon="book">{cut.gutter ? t("lurafe.import.webtoonCut", { count: cut.pages }) : t("lurafe.import.noGutter")}</SignalBox>
      <div className="wt-grid wt-grid-8" data-testid="webtoon-cut">
        {shown.map((ratio, i) => (
          <CutTile key={i} index={i} ratio={ratio} />
        ))}
      </div>
      {cut.pages > CUT_TILES && <p className="wt-more">{t("lurafe.import.more", { count: cut.pages - CUT_TILES })}</p>}
    </div>
  );
}
