import { useRef } from "react";
import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import "../i18n/messages";
import { ICON_PATHS } from "./icons";
import { Badge, Dialog, formatBytes, Icon, Menu, Meter, Logo, PRODUCT_MARK_PATH } from "./kit";

describe("formatBytes", () => {
  it.each([
    [0, "1 KB"],
    [1499, "1 KB"],
    [999_999, "1000 KB"],
    [1_000_000, "1 MB"],
    [999_999_999, "1000 MB"],
    [1_500_000_000, "1.5 GB"],
  ])("%i bytes is %s", (n, text) => expect(formatBytes(n)).toBe(text));
});

describe("the icons", () => {
  it("has the 42 names, each a path on the 24-unit grid", () => {
    expect(Object.keys(ICON_PATHS).length).toBe(42);
    for (const d of Object.values(ICON_PATHS)) {
      for (const n of d.match(/-?\d+(\.\d+)?/g) ?? []) expect(Math.abs(Number(n))).toBeLessThanOrEqual(24);
    }
    const { container } = render(<Icon name="globe" />);
    const svg = container.querySelector("svg")!;
    expect([svg.getAttribute("viewBox"), svg.getAttribute("fill"), svg.getAttribute("aria-hidden"), svg.getAttribute("width")]).toEqual(["0 0 24 24", "none", "true", "18"]);
  });
});

describe("Meter", () => {
  it.each([
    [-5, "0", "0%"],
    [42.6, "43", "42.6%"],
    [150, "100", "100%"],
  ])("value %d reports %s", (value, now, width) => {
    render(<Meter value={value} label="Progress" active />);
    const bar = screen.getByRole("progressbar", { name: "Progress" });
    expect(bar.getAttribute("aria-valuenow")).toBe(now);
    expect(bar.getAttribute("aria-busy")).toBe("true");
    expect((bar.firstChild as HTMLElement).style.width).toBe(width);
  });
});

describe("Badge", () => {
  it("shows an icon only for the kinds that have one", () => {
    const { container, rerender } = render(<Badge kind="running">Working</Badge>);
    expect(container.querySelector("svg")).toBeNull();
    rerender(<Badge kind="blocked">Skipped</Badge>);
    expect(container.querySelector("svg")?.getAttribute("data-icon")).toBe("lock");
  });
});

describe("Menu", () => {
  it("focuses the first item, closes before running an item, and Escape closes only the menu", async () => {
    const order: string[] = [];
    const dialogClose = vi.fn();
    const menuClose = vi.fn(() => order.push("close"));
    render(
      <Dialog title="Behind" onClose={dialogClose}>
        <Menu onClose={menuClose} items={[{ label: "Rename", onSelect: () => order.push("rename") }, null, { label: "Delete", danger: true, onSelect: () => {} }]} />
      </Dialog>,
    );
    expect(document.activeElement?.textContent).toBe("Rename");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(menuClose).toHaveBeenCalledTimes(1);
    expect(dialogClose).not.toHaveBeenCalled();
    await userEvent.click(screen.getByText("Rename"));
    expect(order).toEqual(["close", "close", "rename"]);
  });

  it("leaves a press on its anchor to the anchor, and closes on a press elsewhere", () => {
    const onClose = vi.fn();
    function Anchored() {
      const anchor = useRef<HTMLButtonElement>(null);
      return (
        <>
          <button ref={anchor}>More</button>
          <p>Elsewhere</p>
          <Menu anchor={anchor} onClose={onClose} items={[{ label: "Rename", onSelect: () => {} }]} />
        </>
      );
    }
    render(<Anchored />);
    fireEvent.pointerDown(screen.getByText("More"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.pointerDown(screen.getByText("Elsewhere"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("Dialog", () => {
  it("is labelled by its title, closes by its button and Escape, and not while it may not", () => {
    const onClose = vi.fn();
    const { rerender } = render(<Dialog title="Update" onClose={onClose} />);
    expect(screen.getByRole("dialog", { name: "Update" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(2);
    rerender(<Dialog title="Update" onClose={onClose} closable={false} />);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe("the logo", () => {
  it("draws its mark as a path, with no text a face might lack", () => {
    const { container } = render(<Logo size={20} />);
    const mark = container.querySelector(".lk-logo-mark")!;
    expect(mark.querySelector("svg path")!.getAttribute("d")).toBe(PRODUCT_MARK_PATH);
    expect(mark.textContent).toBe("");
    expect(container.textContent).toBe("Lurafe");
  });
});
