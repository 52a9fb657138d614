// The page strip at the editor's left: the project's pages as thumbnails, narrow or wide, with a
// search, a selection, dragging to move, a context menu (rename, add after, move to, delete), the move
// and rename dialogs, and adding pages.
import { memo, useEffect, useRef, useState, type DragEvent, type MouseEvent as ReactMouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { call, commands } from "../../bindings/commands";
import type { PageSummary } from "../../bindings/types.gen";
import { Button, Dialog, Field, Icon, Menu, Meter, controlClass, type MenuItem } from "../../kit/kit";
import { NearWatch, useNear, useNearWatch } from "../../kit/near";
import { failed } from "../../state/notices";
import { pageKey, pagesKey, projectKey, refresh, useThumbnail } from "../../state/queries";
import { useLurafeStore } from "../../state/store";
import {
  actedOn,
  clickSelection,
  dropBefore,
  dropSide,
  keepExisting,
  lastMoveNumber,
  menuLeft,
  moveBefore,
  noticePage,
  openFromEditor,
  searchPages,
  validMoveNumber,
} from "./frame";
import type { CardProps } from "./view";

/** Thumbnails are fetched once their item comes this near the visible part of the list. */
export const STRIP_THUMBNAIL_MARGIN = 400;

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : String(e));
const refreshThree = () => refresh(projectKey, pagesKey, pageKey);

/** Renames a page; an empty or unchanged name does nothing. */
export async function renamePage(page: string, label: string, before: string): Promise<void> {
  const name = label.trim();
  if (!name || name === before) return;
  const shown = noticePage();
  try {
    await call(commands.renamePage, page, name);
    await refreshThree();
  } catch (e) {
    failed({ action: "renamePage", page: shown })(errorText(e));
  }
}

/** Deletes pages; resolves true after success. */
export async function deletePages(pages: readonly string[]): Promise<boolean> {
  const shown = noticePage();
  try {
    await call(commands.deletePages, [...pages]);
    await refreshThree();
    return true;
  } catch (e) {
    failed({ action: "deletePages", page: shown, values: { count: pages.length } })(errorText(e));
    return false;
  }
}

/** Moves pages (sent in project order) before a page, or to the end. */
export async function movePages(order: readonly string[], pages: readonly string[], before: string | null): Promise<void> {
  const shown = noticePage();
  const moved = keepExisting(order, pages);
  try {
    await call(commands.movePages, moved, before);
    await refreshThree();
  } catch (e) {
    failed({ action: "movePages", page: shown, values: { count: moved.length } })(errorText(e));
  }
}

/** Adds pages from files or a folder after a page (or at the end). */
export async function addPages(source: "files" | "folder", after: string | null): Promise<void> {
  const shown = noticePage();
  try {
    await call(commands.import, source, after);
    await refreshThree();
  } catch (e) {
    failed({ action: "addPages", page: shown })(errorText(e));
  }
}

interface ItemProps {
  page: PageSummary;
  number: number;
  wide: boolean;
  webtoon: boolean;
  active: boolean;
  selected: boolean;
  drop: "before" | "after" | null;
  onClick(page: string, e: ReactMouseEvent): void;
  onCheck(page: string, shift: boolean): void;
  onMenu(page: string, e: ReactMouseEvent): void;
  onDragStart(page: string, e: DragEvent): void;
  onDragOver(page: string, e: DragEvent): void;
  onDrop(page: string, e: DragEvent): void;
  onDragEnd(): void;
}

function Thumbnail({ page }: { page: PageSummary }) {
  const { data } = useThumbnail(page);
  return data ? <img src={data} alt="" draggable={false} /> : null;
}

const StripItem = memo(function StripItem(p: ItemProps) {
  const { t } = useTranslation();
  const box = useRef<HTMLDivElement>(null);
  const item = useRef<HTMLLIElement>(null);
  const near = useNear(box);
  const { page, number, wide } = p;
  const ratio = p.webtoon && page.size.width > 0 && page.size.height > 0 ? `${page.size.width} / ${page.size.height}` : "360 / 509";
  const classes = ["ed-strip-item", p.active && "ed-active", p.selected && "ed-selected", p.drop && `ed-drop-${p.drop}`].filter(Boolean).join(" ");
  return (
    <li
      ref={item}
      className={classes}
      data-testid="strip-item"
      data-page={page.id}
      data-active={p.active ? "" : undefined}
      draggable
      onDragStart={(e) => p.onDragStart(page.id, e)}
      onDragOver={(e) => p.onDragOver(page.id, e)}
      onDrop={(e) => p.onDrop(page.id, e)}
      onDragEnd={p.onDragEnd}
      onContextMenu={(e) => p.onMenu(page.id, e)}
    >
      <button
        type="button"
        className="ed-strip-open"
        aria-label={t("lurafe.pages.page", { number })}
        aria-current={p.active ? "page" : undefined}
        onClick={(e) => p.onClick(page.id, e)}
      >
        <div ref={box} className="ed-strip-picture" style={{ aspectRatio: ratio }}>
          {near && page.source_asset && <Thumbnail page={page} />}
          {page.to_retouch > 0 && (
            <span className="ed-strip-retouch" title={t("lurafe.status.toRetouch")}>
              <Icon name="alert" size={12} strokeWidth={2.6} />
            </span>
          )}
        </div>
      </button>
      {wide && (
        <input
          type="checkbox"
          className="ed-strip-check"
          aria-label={t("lurafe.pages.select", { number })}
          checked={p.selected}
          onChange={() => {}}
          onClick={(e) => {
            e.stopPropagation();
            p.onCheck(page.id, e.shiftKey);
          }}
        />
      )}
      <span className="ed-strip-caption">
        <span className="ed-strip-number">{number}</span>
        {wide && <span className="ed-strip-label">{page.label}</span>}
      </span>
    </li>
  );
});

function RenameDialog({ page, onClose }: { page: PageSummary; onClose(): void }) {
  const { t } = useTranslation();
  const [name, setName] = useState(page.label);
  const confirm = () => {
    onClose();
    void renamePage(page.id, name, page.label);
  };
  return (
    <Dialog
      title={t("lurafe.pages.renameTitle")}
      onClose={onClose}
      width={420}
      actions={
        <>
          <Button kind="secondary" onClick={onClose}>
            {t("lurafe.confirm.cancel")}
          </Button>
          <Button onClick={confirm}>{t("lurafe.pages.rename")}</Button>
        </>
      }
    >
      <Field id="ed-rename" label={t("lurafe.pages.name")}>
        <input
          id="ed-rename"
          className={controlClass}
          value={name}
          autoFocus
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              confirm();
            }
          }}
        />
      </Field>
    </Dialog>
  );
}

function MoveDialog({ order, moved, onClose }: { order: readonly string[]; moved: readonly string[]; onClose(): void }) {
  const { t } = useTranslation();
  const [text, setText] = useState("1");
  const last = lastMoveNumber(order.length, moved.length);
  const number = validMoveNumber(text, last);
  const confirm = () => {
    if (number === null) return;
    onClose();
    void movePages(order, moved, moveBefore(order, moved, number));
  };
  return (
    <Dialog
      title={t("lurafe.pages.moveTitle", { count: moved.length })}
      onClose={onClose}
      width={420}
      actions={
        <>
          <Button kind="secondary" onClick={onClose}>
            {t("lurafe.confirm.cancel")}
          </Button>
          <Button disabled={number === null} onClick={confirm}>
            {t("lurafe.pages.move")}
          </Button>
        </>
      }
    >
      <Field id="ed-move" label={t("lurafe.pages.moveToNumber")} hint={t("lurafe.pages.moveToHint", { last })}>
        <input
          id="ed-move"
          className={controlClass}
          type="number"
          inputMode="numeric"
          min={1}
          max={last}
          step={1}
          value={text}
          autoFocus
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              confirm();
            }
          }}
        />
      </Field>
    </Dialog>
  );
}

function AddingOverlay() {
  const { t } = useTranslation();
  return (
    <div className="ed-adding" role="status" data-testid="adding-pages">
      <div className="ed-adding-box">
        <strong>{t("lurafe.pages.adding")}</strong>
        <p>{t("lurafe.pages.addingDetail")}</p>
        <Meter value={50} active label={t("lurafe.pages.adding")} />
      </div>
    </div>
  );
}

type At = { x: number; y: number };

export function PageStrip({ view }: CardProps) {
  const { t } = useTranslation();
  const wide = useLurafeStore((s) => s.pageListWide);
  const pending = useLurafeStore((s) => s.pendingPage);
  const strip = useRef<HTMLElement>(null);
  const scroll = useRef<HTMLOListElement>(null);
  const watch = useNearWatch(scroll, STRIP_THUMBNAIL_MARGIN);
  const [search, setSearch] = useState("");
  const [chosen, setChosen] = useState<string[]>([]);
  const [anchor, setAnchor] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ page: string; at: At } | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [moving, setMoving] = useState<string[] | null>(null);
  const [addMenu, setAddMenu] = useState<{ after: string | null; at: At | null } | null>(null);
  const [adding, setAdding] = useState(false);
  const [dragged, setDragged] = useState<string[] | null>(null);
  const [drop, setDrop] = useState<{ page: string; side: "before" | "after" } | null>(null);
  const addButton = useRef<HTMLButtonElement>(null);

  const order = view.pages.map((p) => p.id);
  const orderKey = order.join(",");
  const selection = keepExisting(order, chosen);
  const active = pending ?? view.page?.id ?? null;
  const busy = view.running !== null || adding;
  const webtoon = view.project.webtoon != null;
  const shown = wide ? searchPages(view.pages, search) : view.pages.map((page, i) => ({ page, number: i + 1 }));

  // The selection drops pages that no longer exist.
  useEffect(() => {
    setChosen((c) => {
      const kept = keepExisting(orderKey ? orderKey.split(",") : [], c);
      return kept.length === c.length ? c : kept;
    });
  }, [orderKey]);

  // The active item is scrolled into view when it or the strip's width changes.
  useEffect(() => {
    if (!active) return;
    const items = Array.from(scroll.current?.children ?? []) as HTMLElement[];
    const el = items.find((item) => item.dataset.page === active);
    el?.scrollIntoView?.({ block: "nearest" });
  }, [active, wide]);

  const toggle = (page: string, shift: boolean) => {
    const next = clickSelection(order, selection, anchor, page, shift);
    setChosen(next.selection);
    setAnchor(next.anchor);
  };
  const onClick = (page: string, e: ReactMouseEvent) => {
    if (e.ctrlKey || e.metaKey || e.shiftKey) {
      e.preventDefault();
      toggle(page, e.shiftKey);
      return;
    }
    void openFromEditor(page);
  };
  const onMenu = (page: string, e: ReactMouseEvent) => {
    e.preventDefault();
    const left = strip.current?.getBoundingClientRect().left ?? 0;
    setMenu({ page, at: { x: left + Math.max(0, menuLeft(e.clientX, left, wide)), y: e.clientY } });
  };
  const onDragStart = (page: string, e: DragEvent) => {
    if (busy) {
      e.preventDefault();
      return;
    }
    const set = actedOn(order, selection, page);
    setDragged(set);
    e.dataTransfer.effectAllowed = "move";
    e.dataTransfer.setData("text/plain", set.join(","));
  };
  const onDragOver = (page: string, e: DragEvent) => {
    if (!dragged) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "move";
    const rect = e.currentTarget.getBoundingClientRect();
    const side = dropSide(rect, e.clientX, e.clientY, wide);
    if (drop?.page !== page || drop.side !== side) setDrop({ page, side });
  };
  const onDrop = (page: string, e: DragEvent) => {
    if (!dragged) return;
    e.preventDefault();
    const side = dropSide(e.currentTarget.getBoundingClientRect(), e.clientX, e.clientY, wide);
    const moved = dragged;
    setDragged(null);
    setDrop(null);
    if (busy) return;
    void movePages(order, moved, dropBefore(order, moved, page, side));
  };
  const onDragEnd = () => {
    setDragged(null);
    setDrop(null);
  };
  const startAdding = (source: "files" | "folder", after: string | null) => {
    setAdding(true);
    void addPages(source, after).finally(() => setAdding(false));
  };
  const removePages = (pages: string[]) => {
    void deletePages(pages).then((ok) => {
      if (ok) setChosen((c) => c.filter((id) => !pages.includes(id)));
    });
  };

  const menuItems = (page: string): (MenuItem | null)[] => {
    const set = actedOn(order, selection, page);
    return [
      { label: t("lurafe.pages.rename"), icon: "edit", onSelect: () => setRenaming(page) },
      { label: t("lurafe.pages.addAfter"), icon: "plus", disabled: busy, onSelect: () => setAddMenu({ after: page, at: menu?.at ?? null }) },
      { label: t("lurafe.pages.moveTo", { count: set.length }), icon: "next", disabled: busy, onSelect: () => setMoving(set) },
      null,
      { label: t("lurafe.pages.delete", { count: set.length }), icon: "trash", danger: true, disabled: busy, onSelect: () => removePages(set) },
    ];
  };
  const renamed = renaming ? view.pages.find((p) => p.id === renaming) : undefined;

  return (
    <nav ref={strip} className={wide ? "ed-strip ed-wide" : "ed-strip"} data-testid="page-strip" data-wide={wide ? "" : undefined} aria-label={t("lurafe.editor.pagesTitle")}>
      <div className="ed-strip-head">
        {wide && <h2 className="ed-strip-title">{t("lurafe.pages.title", { count: view.pages.length })}</h2>}
        <Button
          kind="ghost"
          height={32}
          className="ed-strip-width"
          aria-label={t(wide ? "lurafe.pages.narrow" : "lurafe.pages.wide")}
          title={t(wide ? "lurafe.pages.narrow" : "lurafe.pages.wide")}
          onClick={() => useLurafeStore.getState().setPageListWide(!wide)}
        >
          <Icon name={wide ? "back" : "next"} size={16} />
        </Button>
      </div>
      {wide && (
        <div className="ed-strip-search">
          <label htmlFor="ed-strip-search" className="ed-hidden-label">
            {t("lurafe.pages.find")}
          </label>
          <input
            id="ed-strip-search"
            type="search"
            className={controlClass}
            placeholder={t("lurafe.pages.findHint")}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
        </div>
      )}
      {wide && selection.length > 0 && (
        <div className="ed-strip-selection" data-testid="strip-selection">
          <span>{t("lurafe.pages.selected", { count: selection.length })}</span>
          <Button kind="danger" height={32} disabled={busy} onClick={() => removePages(selection)}>
            {t("lurafe.pages.delete", { count: selection.length })}
          </Button>
          <Button kind="ghost" height={32} onClick={() => setChosen([])}>
            {t("lurafe.pages.clearSelection")}
          </Button>
        </div>
      )}
      <NearWatch.Provider value={watch}>
        <ol ref={scroll} className="ed-strip-list" onDragLeave={(e) => e.currentTarget === e.target && setDrop(null)}>
          {shown.map(({ page, number }) => (
            <StripItem
              key={page.id}
              page={page}
              number={number}
              wide={wide}
              webtoon={webtoon}
              active={page.id === active}
              selected={selection.includes(page.id)}
              drop={drop?.page === page.id ? drop.side : null}
              onClick={onClick}
              onCheck={toggle}
              onMenu={onMenu}
              onDragStart={onDragStart}
              onDragOver={onDragOver}
              onDrop={onDrop}
              onDragEnd={onDragEnd}
            />
          ))}
        </ol>
      </NearWatch.Provider>
      <div className="ed-strip-foot">
        <Button ref={addButton} kind="secondary" icon="plus" height={36} disabled={busy} aria-haspopup="menu" aria-expanded={addMenu !== null} onClick={() => setAddMenu((m) => (m ? null : { after: null, at: null }))}>
          {wide && t("lurafe.pages.add")}
          {!wide && <span className="ed-hidden-label">{t("lurafe.pages.add")}</span>}
        </Button>
      </div>
      {menu && (
        <div className="ed-fixed" style={{ left: menu.at.x, top: menu.at.y }}>
          <Menu items={menuItems(menu.page)} onClose={() => setMenu(null)} style={{ left: 0, top: 0 }} />
        </div>
      )}
      {addMenu && (
        <div className={addMenu.at ? "ed-fixed" : "ed-strip-add-menu"} style={addMenu.at ? { left: addMenu.at.x, top: addMenu.at.y } : undefined}>
          <Menu
            anchor={addMenu.at ? undefined : addButton}
            label={t("lurafe.pages.add")}
            onClose={() => setAddMenu(null)}
            style={addMenu.at ? { left: 0, top: 0 } : { left: 0, bottom: 0 }}
            items={[
              { label: t("lurafe.import.chooseFiles"), disabled: busy, onSelect: () => startAdding("files", addMenu.after) },
              { label: t("lurafe.import.chooseFolder"), disabled: busy, onSelect: () => startAdding("folder", addMenu.after) },
            ]}
          />
        </div>
      )}
      {renamed && <RenameDialog page={renamed} onClose={() => setRenaming(null)} />}
      {moving && <MoveDialog order={order} moved={moving} onClose={() => setMoving(null)} />}
      {adding && <AddingOverlay />}
    </nav>
  );
}
