import { describe, expect, it, vi } from "vitest";

import type { WebCanvas } from "../../../canvas/glue";
import { createCanvasHandle, wrapCanvas } from "./handle";

// A fake canvas recording its calls; answers as set per method.
function fakeCanvas(answers: Record<string, unknown> = {}) {
  const calls: [string, unknown[]][] = [];
  const canvas = new Proxy(
    {},
    {
      get: (_t, name: string) => {
        if (name === "then") return undefined;
        return (...args: unknown[]) => {
          calls.push([name, args]);
          const a = answers[name];
          if (a instanceof Error) throw a;
          return typeof a === "function" ? (a as (...x: unknown[]) => unknown)(...args) : a;
        };
      },
    },
  ) as unknown as WebCanvas;
  return { canvas, calls, names: () => calls.map(([n]) => n) };
}

const bytes = (...b: number[]) => new Uint8Array(b);

describe("the canvas handle", () => {
  it("disposes once: the callback removed, then dispose and free, each despite the one before failing", () => {
    const fake = fakeCanvas({ dispose: new Error("boom") });
    const handle = wrapCanvas(fake.canvas, () => {});
    handle.dispose();
    handle.dispose();
    expect(fake.names()).toEqual(["setDeviceLostCallback", "setDeviceLostCallback", "dispose", "free"]);
    expect(fake.calls[1][1]).toEqual([undefined]);
  });

  it.each([[[1, 2, 3]], [[1, 2, 3, 4, 5]]])("refuses a sample of %j", async (answer) => {
    const fake = fakeCanvas({ sampleColor: async () => Uint8Array.from(answer) });
    const handle = wrapCanvas(fake.canvas, () => {});
    await expect(handle.sampleColor({ x: 1, y: 2 })).rejects.toThrow(new Error("The WebGPU canvas returned an invalid color."));
  });

  it("remembers the shown manifest's bytes from activation to clear, and a cached page's until it is shown", () => {
    let token = 0;
    const fake = fakeCanvas({
      stageManifest: () => ({ token: ++token, missing: [] }),
      activateFrame: () => true,
      cacheFrame: () => true,
      activatePage: () => true,
    });
    const handle = wrapCanvas(fake.canvas, () => {});
    expect(handle.hasActiveManifest(bytes(1, 2))).toBe(false);
    const staged = bytes(1, 2);
    handle.stageManifest(staged);
    staged[0] = 9; // the handle keeps its own copy
    expect(handle.activateFrame(1)).toBe(true);
    expect(handle.hasActiveManifest(bytes(1, 2))).toBe(true);
    expect(handle.hasActiveManifest(bytes(1, 2, 3))).toBe(false);

    handle.stageManifest(bytes(7));
    expect(handle.cacheFrame(2, "page-b")).toBe(true);
    expect(handle.activatePage("page-b", 5)).toBe(true);
    expect(fake.calls.find(([n]) => n === "activatePage")![1]).toEqual(["page-b", 5n]);
    expect(handle.hasActiveManifest(bytes(7))).toBe(true);

    handle.clear();
    expect(handle.hasActiveManifest(bytes(7))).toBe(false);
  });

  it("numbers transform updates from a reset counter and converts frames", () => {
    const fake = fakeCanvas();
    const handle = wrapCanvas(fake.canvas, () => {});
    const el = [{ element: "e", frame: { x: 1, y: 2, width: 3, height: 4, angle_degrees: 5 } }];
    handle.beginTransform(el);
    handle.updateTransform(el);
    handle.updateTransform(el);
    handle.beginTransform(el);
    handle.updateTransform(el);
    const updates = fake.calls.filter(([n]) => n === "updateTransform").map(([, a]) => a[0]);
    expect(updates).toEqual([1, 2, 1]);
    expect(fake.calls[1][1]).toEqual([[{ element: "e", frame: { x: 1, y: 2, width: 3, height: 4, angleDegrees: 5 } }]]);
    handle.beginStroke({ kind: "paint", layer: null, point: { x: 1, y: 1 }, diameter: 4 });
    expect(fake.calls.at(-1)).toEqual(["beginStroke", ["paint", null, { x: 1, y: 1 }, 4, new Uint8Array(4)]]);
    handle.resize(10, 20, 2, [1, 2, 3]);
    expect(fake.calls.at(-1)).toEqual(["resize", [10, 20, 2, new Uint8Array([1, 2, 3, 255])]]);
  });

  it("sets the device-lost function on creation", async () => {
    const fake = fakeCanvas();
    const onLost = vi.fn();
    await createCanvasHandle({} as HTMLCanvasElement, onLost, async () => ({ createCanvas: async () => fake.canvas }));
    expect(fake.calls).toEqual([["setDeviceLostCallback", [onLost]]]);
  });
});
