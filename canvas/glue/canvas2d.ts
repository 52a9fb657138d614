// The Canvas 2D drawing path, for browsers whose only WebGPU adapter is a software one (where a present
// alone costs tens of milliseconds): the same plan as the WebGPU path. Each tile is a 2D surface holding
// its padded crop; a quad is the tile's source rectangle drawn under the plan's affine map, at its
// opacity, with smoothing exactly when the map is not texel-exact, clipped to the scissor rectangle.
// Canvas 2D keeps premultiplied pixels and composites source-over, as the compositor blends.
import { isRaster, type DecodedImage, type DrawPlan, type Renderer } from "./renderer";

/* eslint-disable @typescript-eslint/no-explicit-any */
type Surface = any;
type Context2d = any;

// Chromium's largest 2D canvas side.
const LIMIT_2D = 16384;

function makeSurface(width: number, height: number): Surface {
  const g = globalThis as any;
  if (typeof g.OffscreenCanvas === "function") return new g.OffscreenCanvas(width, height);
  const canvas = g.document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function context2d(surface: Surface, options?: object): Context2d {
  const ctx = surface.getContext("2d", options);
  if (!ctx) throw new Error("browser canvas cannot draw in 2D");
  return ctx;
}

export function create2d(canvas: Surface): Renderer {
  const shown = context2d(canvas, { alpha: false });
  const surface: [number, number] = [Math.max(canvas.width, 1), Math.max(canvas.height, 1)];
  const tiles = new Map<string, Surface>();
  let target = makeSurface(1, 1);
  let draw = context2d(target, { willReadFrequently: true });

  return {
    path: "2d",
    textureLimit: LIMIT_2D,
    get surface(): [number, number] {
      return [surface[0], surface[1]];
    },
    resize(physical, size, reconfigure) {
      if (reconfigure) {
        surface[0] = physical[0];
        surface[1] = physical[1];
      }
      if (size[0] !== target.width || size[1] !== target.height) {
        target = makeSurface(size[0], size[1]);
        draw = context2d(target, { willReadFrequently: true });
      }
    },
    uploadTile(tile: string, image: DecodedImage, x: number, y: number, width: number, height: number) {
      const s = makeSurface(width, height);
      const ctx = context2d(s);
      ctx.globalCompositeOperation = "copy";
      ctx.drawImage(image, x, y, width, height, 0, 0, width, height);
      tiles.set(tile, s);
    },
    releaseTile(tile: string) {
      tiles.delete(tile);
    },
    composite(plan: DrawPlan) {
      const [r, g, b, a] = plan.background;
      draw.setTransform(1, 0, 0, 1, 0, 0);
      draw.globalAlpha = 1;
      draw.globalCompositeOperation = "copy";
      draw.fillStyle = `rgba(${r}, ${g}, ${b}, ${a / 255})`;
      draw.fillRect(0, 0, target.width, target.height);
      draw.globalCompositeOperation = "source-over";
      if (!plan.hasFrame) return;
      const [x0, y0, x1, y1] = plan.scissor;
      if (x1 <= x0 || y1 <= y0) return;
      draw.save();
      try {
        draw.beginPath();
        draw.rect(x0, y0, x1 - x0, y1 - y0);
        draw.clip();
        for (const op of plan.ops) {
          if (!isRaster(op)) continue;
          const tile = tiles.get(op.tile);
          if (!tile) throw new Error(`raster tile ${op.tile} is not resident on the GPU`);
          const u = op.uniforms;
          draw.setTransform(u[0], u[1], u[2], u[3], u[4], u[5]);
          draw.globalAlpha = u[10];
          draw.imageSmoothingEnabled = u[13] !== 1;
          draw.drawImage(tile, u[16], u[17], u[6], u[7], 0, 0, u[6], u[7]);
        }
      } finally {
        draw.restore();
      }
    },
    present() {
      shown.setTransform(1, 0, 0, 1, 0, 0);
      shown.globalAlpha = 1;
      shown.globalCompositeOperation = "copy";
      shown.drawImage(target, 0, 0);
    },
    async sample(x: number, y: number): Promise<Uint8Array> {
      return Uint8Array.from(draw.getImageData(x, y, 1, 1).data);
    },
    overlays() {
      return [];
    },
    destroy() {
      tiles.clear();
    },
  };
}
