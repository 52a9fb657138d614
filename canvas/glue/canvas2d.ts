// The Canvas 2D drawing path, for browsers whose only WebGPU adapter is a software one (where a present
// alone costs tens of milliseconds): the same plan as the WebGPU path. Each tile is a 2D surface holding
// its padded crop; a quad is the tile's source rectangle drawn under the plan's affine map, at its
// opacity, with smoothing exactly when the map is not texel-exact, clipped to the scissor rectangle.
// Canvas 2D keeps premultiplied pixels and composites source-over, as the compositor blends.
import { isRaster, type DecodedImage, type DrawPlan, type RasterDraw, type Renderer } from "./renderer";
import { drawStroke, strokeStyle, VectorLayers, type Platform2d, type VectorSource } from "./vector";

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

export const platform2d: Platform2d = {
  makeSurface,
  makePath: () => new (globalThis as any).Path2D(),
};

function drawTile(draw: Context2d, tile: Surface, op: RasterDraw): void {
  const u = op.uniforms;
  draw.setTransform(u[0], u[1], u[2], u[3], u[4], u[5]);
  draw.globalAlpha = u[10];
  draw.imageSmoothingEnabled = u[13] !== 1;
  draw.drawImage(tile, u[16], u[17], u[6], u[7], 0, 0, u[6], u[7]);
}

export function create2d(canvas: Surface): Renderer {
  const shown = context2d(canvas, { alpha: false });
  const surface: [number, number] = [Math.max(canvas.width, 1), Math.max(canvas.height, 1)];
  const tiles = new Map<string, Surface>();
  let target = makeSurface(1, 1);
  let draw = context2d(target, { willReadFrequently: true });
  const vectors = new VectorLayers(platform2d);
  // The erased layer's tiles are drawn here first, the erase stroke cut out of them, then laid down.
  let scratch: Surface | undefined;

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
    composite(plan: DrawPlan, scene?: VectorSource) {
      const [r, g, b, a] = plan.background;
      draw.setTransform(1, 0, 0, 1, 0, 0);
      draw.globalAlpha = 1;
      draw.globalCompositeOperation = "copy";
      draw.fillStyle = `rgba(${r}, ${g}, ${b}, ${a / 255})`;
      draw.fillRect(0, 0, target.width, target.height);
      draw.globalCompositeOperation = "source-over";
      if (!plan.hasFrame) {
        vectors.clear();
        return;
      }
      const [x0, y0, x1, y1] = plan.scissor;
      if (x1 <= x0 || y1 <= y0) return;
      const stroke = scene && (plan.eraseOverlay || plan.ops.some((op) => !isRaster(op) && op.paintStroke)) ? scene.stroke() : null;
      const size: [number, number] = [target.width, target.height];
      draw.save();
      try {
        draw.beginPath();
        draw.rect(x0, y0, x1 - x0, y1 - y0);
        draw.clip();
        for (let i = 0; i < plan.ops.length; ++i) {
          const op = plan.ops[i];
          if (!isRaster(op)) {
            if (scene) {
              for (const layer of op.vector) {
                const raster = vectors.raster(plan.frame ?? 0, layer, scene, size);
                if (!raster.surface) continue;
                const x = raster.x + layer.transform[4];
                const y = raster.y + layer.transform[5];
                draw.setTransform(1, 0, 0, 1, 0, 0);
                draw.globalAlpha = layer.opacity;
                draw.imageSmoothingEnabled = !Number.isInteger(x) || !Number.isInteger(y);
                draw.drawImage(raster.surface, x, y);
              }
            }
            if (op.paintStroke && stroke && stroke.kind === "paint") {
              draw.setTransform(1, 0, 0, 1, 0, 0);
              draw.globalAlpha = 1;
              drawStroke(draw, stroke, plan.camera, strokeStyle(stroke), platform2d);
            }
            continue;
          }
          if (!op.erase || !stroke || stroke.kind !== "erase") {
            const tile = tiles.get(op.tile);
            if (!tile) throw new Error(`raster tile ${op.tile} is not resident on the GPU`);
            drawTile(draw, tile, op);
            continue;
          }
          // The erased layer: its run of tiles, less the stroke, as one picture.
          if (!scratch || scratch.width !== target.width || scratch.height !== target.height) scratch = makeSurface(target.width, target.height);
          const layerCtx = context2d(scratch);
          layerCtx.setTransform(1, 0, 0, 1, 0, 0);
          layerCtx.clearRect(0, 0, scratch.width, scratch.height);
          let k = i;
          for (; k < plan.ops.length; ++k) {
            const next = plan.ops[k];
            if (!isRaster(next) || !next.erase || next.raster !== op.raster) break;
            const tile = tiles.get(next.tile);
            if (!tile) throw new Error(`raster tile ${next.tile} is not resident on the GPU`);
            drawTile(layerCtx, tile, next);
          }
          i = k - 1;
          layerCtx.setTransform(1, 0, 0, 1, 0, 0);
          layerCtx.globalAlpha = 1;
          layerCtx.globalCompositeOperation = "destination-out";
          drawStroke(layerCtx, stroke, plan.camera, "rgba(0, 0, 0, 1)", platform2d);
          layerCtx.globalCompositeOperation = "source-over";
          draw.setTransform(1, 0, 0, 1, 0, 0);
          draw.globalAlpha = 1;
          draw.imageSmoothingEnabled = false;
          draw.drawImage(scratch, 0, 0);
        }
      } finally {
        draw.restore();
      }
      vectors.sweep();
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
    // The vector layers' surfaces, each kept until a plan no longer uses it.
    overlays() {
      return vectors.sizes();
    },
    destroy() {
      tiles.clear();
      vectors.clear();
      scratch = undefined;
    },
  };
}
