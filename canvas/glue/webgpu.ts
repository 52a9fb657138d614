// The WebGPU drawing path: tiles as textures filled by copyExternalImageToTexture (premultiplied), the
// compositor drawing the plan's quads into the viewport target, one present pass to the canvas surface.
import { platform2d } from "./canvas2d";
import { isRaster, type DecodedImage, type DrawPlan, type Renderer } from "./renderer";
import { VectorLayers, type LayerRaster, type StrokeScene, type VectorSource } from "./vector";

/* eslint-disable @typescript-eslint/no-explicit-any */
// The page's WebGPU objects; typed loosely, the browser checks every descriptor.
type Gpu = any;

// Usage bits, spelled out so the path also runs where the GPU* constant objects are absent.
const TEXTURE_COPY_SRC = 0x01;
const TEXTURE_COPY_DST = 0x02;
const TEXTURE_BINDING = 0x04;
const TEXTURE_STORAGE = 0x08;
const TEXTURE_RENDER = 0x10;
const BUFFER_MAP_READ = 0x01;
const BUFFER_COPY_DST = 0x08;
const BUFFER_UNIFORM = 0x40;
const BUFFER_STORAGE = 0x80;
const MAP_READ = 0x01;

const COMPOSITOR_SHADER = /* wgsl */ `
struct DrawUniforms {
  linear: vec4f,
  translation_source: vec4f,
  target_options: vec4f,
  format_options: vec4f,
  sampling_options: vec4f,
};
@group(0) @binding(0) var source_texture: texture_2d<f32>;
@group(0) @binding(1) var erase_texture: texture_2d<f32>;
@group(0) @binding(2) var linear_sampler: sampler;
@group(0) @binding(3) var<uniform> u: DrawUniforms;

struct Varyings {
  @builtin(position) position: vec4f,
  @location(0) uv: vec2f,
  @location(1) screen: vec2f,
};

@vertex fn vs(@builtin(vertex_index) index: u32) -> Varyings {
  var corners = array<vec2f, 6>(vec2f(0.0, 0.0), vec2f(1.0, 0.0), vec2f(0.0, 1.0),
                                vec2f(0.0, 1.0), vec2f(1.0, 0.0), vec2f(1.0, 1.0));
  let corner = corners[index];
  let source = corner * u.translation_source.zw;
  let placed = vec2f(u.linear.x * source.x + u.linear.z * source.y + u.translation_source.x,
                     u.linear.y * source.x + u.linear.w * source.y + u.translation_source.y);
  let size = u.target_options.xy;
  var out: Varyings;
  out.position = vec4f(placed.x / size.x * 2.0 - 1.0, 1.0 - placed.y / size.y * 2.0, 0.0, 1.0);
  out.uv = (u.sampling_options.xy + source) / u.sampling_options.zw;
  out.screen = placed / size;
  return out;
}

@fragment fn fs(in: Varyings) -> @location(0) vec4f {
  let filtered = textureSampleLevel(source_texture, linear_sampler, in.uv, 0.0);
  let mask = textureSampleLevel(erase_texture, linear_sampler, in.screen, 0.0).a;
  var color = filtered;
  if (u.format_options.y > 0.5) {
    let size = vec2i(textureDimensions(source_texture));
    let texel = clamp(vec2i(floor(in.uv * vec2f(size))), vec2i(0, 0), size - vec2i(1, 1));
    color = textureLoad(source_texture, texel, 0);
  }
  var erase = 0.0;
  if (u.target_options.w > 0.5) {
    erase = mask;
  }
  return color * u.target_options.z * (1.0 - erase);
}
`;

// Stroke previews: each segment a quad around its capsule, covered by the distance to the segment (round
// caps and joins), the coverages of overlapping segments taken by their maximum so the stroke is one mask.
const STROKE_SHADER = /* wgsl */ `
struct Stroke {
  color: vec4f,
  size_radius: vec4f,
};
@group(0) @binding(0) var<uniform> s: Stroke;
@group(0) @binding(1) var<storage, read> segments: array<vec4f>;

struct Varyings {
  @builtin(position) position: vec4f,
  @location(0) @interpolate(flat) segment: vec4f,
};

@vertex fn vs(@builtin(vertex_index) index: u32, @builtin(instance_index) instance: u32) -> Varyings {
  let seg = segments[instance];
  let a = seg.xy;
  let b = seg.zw;
  var dir = vec2f(1.0, 0.0);
  if (length(b - a) > 0.0) {
    dir = normalize(b - a);
  }
  let normal = vec2f(-dir.y, dir.x);
  let r = s.size_radius.z + 1.0;
  var corners = array<vec2f, 6>(vec2f(-1.0, -1.0), vec2f(1.0, -1.0), vec2f(-1.0, 1.0),
                                vec2f(-1.0, 1.0), vec2f(1.0, -1.0), vec2f(1.0, 1.0));
  let corner = corners[index];
  let along = select(a - dir * r, b + dir * r, corner.x > 0.0);
  let p = along + normal * (corner.y * r);
  let size = s.size_radius.xy;
  var out: Varyings;
  out.position = vec4f(p.x / size.x * 2.0 - 1.0, 1.0 - p.y / size.y * 2.0, 0.0, 1.0);
  out.segment = seg;
  return out;
}

@fragment fn fs(in: Varyings) -> @location(0) vec4f {
  let p = in.position.xy;
  let a = in.segment.xy;
  let ab = in.segment.zw - a;
  let length2 = dot(ab, ab);
  var t = 0.0;
  if (length2 > 0.0) {
    t = clamp(dot(p - a, ab) / length2, 0.0, 1.0);
  }
  let d = length(p - (a + ab * t));
  return s.color * clamp(s.size_radius.z - d + 0.5, 0.0, 1.0);
}
`;

const PRESENT_SHADER = /* wgsl */ `
@group(0) @binding(0) var viewport: texture_2d<f32>;
@group(0) @binding(1) var nearest: sampler;

struct Varyings {
  @builtin(position) position: vec4f,
  @location(0) uv: vec2f,
};

@vertex fn vs(@builtin(vertex_index) index: u32) -> Varyings {
  let coordinate = vec2f(f32((index << 1u) & 2u), f32(index & 2u));
  var out: Varyings;
  out.position = vec4f(coordinate * 2.0 - 1.0, 0.0, 1.0);
  out.uv = vec2f(coordinate.x, 1.0 - coordinate.y);
  return out;
}

@fragment fn fs(in: Varyings) -> @location(0) vec4f {
  return textureSample(viewport, nearest, in.uv);
}
`;

export interface WebGpuRenderer extends Renderer {
  // The device's loss, as the reason text the canvas stores.
  readonly lost: Promise<string>;
}

export function lostReason(info: { reason?: string; message?: string } | undefined): string {
  const kind = info?.reason === "destroyed" ? "Destroyed" : "Unknown";
  return info?.message ? `${kind}: ${info.message}` : kind;
}

export async function createWebGpu(canvas: Gpu, gpu: Gpu, adapter: Gpu): Promise<WebGpuRenderer> {
  const queueClass = (globalThis as Gpu).GPUQueue;
  if (queueClass && typeof queueClass.prototype?.copyExternalImageToTexture !== "function") {
    throw new Error("WebGPU adapter cannot upload premultiplied raster tile crops");
  }
  const device: Gpu = await adapter.requestDevice({ label: "lurafe browser WebGPU device", requiredFeatures: [] });
  if (typeof device.queue?.copyExternalImageToTexture !== "function") {
    device.destroy();
    throw new Error("WebGPU adapter cannot upload premultiplied raster tile crops");
  }
  const context: Gpu = canvas.getContext("webgpu");
  const format: string | undefined = gpu.getPreferredCanvasFormat?.();
  if (!context || !format) {
    device.destroy();
    throw new Error("WebGPU adapter cannot present to the canvas");
  }
  const surface: [number, number] = [Math.max(canvas.width, 1), Math.max(canvas.height, 1)];
  context.configure({ device, format });

  const queue = device.queue;
  const compositorSampler = device.createSampler({
    label: "lurafe raster compositor sampler",
    minFilter: "linear",
    magFilter: "linear",
    addressModeU: "clamp-to-edge",
    addressModeV: "clamp-to-edge",
  });
  const compositorLayout = device.createBindGroupLayout({
    label: "lurafe raster compositor bind group layout",
    entries: [
      { binding: 0, visibility: 2, texture: { sampleType: "float" } },
      { binding: 1, visibility: 2, texture: { sampleType: "float" } },
      { binding: 2, visibility: 2, sampler: { type: "filtering" } },
      { binding: 3, visibility: 3, buffer: { type: "uniform" } },
    ],
  });
  const compositorModule = device.createShaderModule({ label: "lurafe raster compositor shader", code: COMPOSITOR_SHADER });
  const blend = { srcFactor: "one", dstFactor: "one-minus-src-alpha", operation: "add" };
  const compositor = device.createRenderPipeline({
    label: "lurafe raster compositor pipeline",
    layout: device.createPipelineLayout({ label: "lurafe raster compositor pipeline layout", bindGroupLayouts: [compositorLayout] }),
    vertex: { module: compositorModule, entryPoint: "vs" },
    fragment: { module: compositorModule, entryPoint: "fs", targets: [{ format: "rgba8unorm", blend: { color: blend, alpha: blend } }] },
    primitive: { topology: "triangle-list" },
  });
  const emptyErase = device.createTexture({
    label: "lurafe empty erase mask",
    size: [1, 1],
    format: "rgba8unorm",
    usage: TEXTURE_BINDING | TEXTURE_COPY_DST,
  });
  queue.writeTexture({ texture: emptyErase }, new Uint8Array(4), { bytesPerRow: 4 }, [1, 1]);

  const strokeLayout = device.createBindGroupLayout({
    label: "lurafe stroke preview bind group layout",
    entries: [
      { binding: 0, visibility: 3, buffer: { type: "uniform" } },
      { binding: 1, visibility: 1, buffer: { type: "read-only-storage" } },
    ],
  });
  const strokeModule = device.createShaderModule({ label: "lurafe stroke preview shader", code: STROKE_SHADER });
  const maxBlend = { srcFactor: "one", dstFactor: "one", operation: "max" };
  const strokePipeline = device.createRenderPipeline({
    label: "lurafe stroke preview pipeline",
    layout: device.createPipelineLayout({ label: "lurafe stroke preview pipeline layout", bindGroupLayouts: [strokeLayout] }),
    vertex: { module: strokeModule, entryPoint: "vs" },
    fragment: { module: strokeModule, entryPoint: "fs", targets: [{ format: "rgba8unorm", blend: { color: maxBlend, alpha: maxBlend } }] },
    primitive: { topology: "triangle-list" },
  });
  // The stroke and erase masks, target-sized, made when a stroke first needs them.
  const masks: { paint?: Gpu; erase?: Gpu } = {};
  const dropMasks = () => {
    masks.paint?.destroy();
    masks.erase?.destroy();
    masks.paint = masks.erase = undefined;
  };

  const presentSampler = device.createSampler({
    label: "lurafe browser canvas sampler",
    minFilter: "nearest",
    magFilter: "nearest",
    addressModeU: "clamp-to-edge",
    addressModeV: "clamp-to-edge",
  });
  const presentLayout = device.createBindGroupLayout({
    label: "lurafe browser canvas bind group layout",
    entries: [
      { binding: 0, visibility: 2, texture: { sampleType: "float" } },
      { binding: 1, visibility: 2, sampler: { type: "filtering" } },
    ],
  });
  const presentModule = device.createShaderModule({ label: "lurafe browser canvas shader", code: PRESENT_SHADER });
  const present = device.createRenderPipeline({
    label: "lurafe browser canvas pipeline",
    layout: device.createPipelineLayout({ label: "lurafe browser canvas pipeline layout", bindGroupLayouts: [presentLayout] }),
    vertex: { module: presentModule, entryPoint: "vs" },
    fragment: { module: presentModule, entryPoint: "fs", targets: [{ format }] },
    primitive: { topology: "triangle-list" },
  });

  const tiles = new Map<string, Gpu>();
  // Vector layers: rasterised on a 2D surface at the device scale, uploaded once per surface.
  const vectors = new VectorLayers(platform2d);
  const layerTextures = new Map<string, { texture: Gpu; size: [number, number] }>();
  const dropLayer = (r: LayerRaster) => {
    layerTextures.get(r.key)?.texture.destroy();
    layerTextures.delete(r.key);
  };
  const layerTexture = (r: LayerRaster): Gpu => {
    const hit = layerTextures.get(r.key);
    if (hit) return hit.texture;
    const texture = device.createTexture({
      label: "lurafe vector layer texture",
      size: [r.width, r.height],
      format: "rgba8unorm",
      usage: TEXTURE_COPY_DST | TEXTURE_BINDING | TEXTURE_RENDER,
    });
    try {
      queue.copyExternalImageToTexture({ source: r.surface, origin: { x: 0, y: 0 }, flipY: false }, { texture, premultipliedAlpha: true }, [
        r.width,
        r.height,
      ]);
    } catch (e) {
      texture.destroy();
      throw e;
    }
    layerTextures.set(r.key, { texture, size: [r.width, r.height] });
    return texture;
  };
  let target: Gpu;
  let targetSize: [number, number] = [1, 1];
  let presentGroup: Gpu;
  const makeTarget = (size: [number, number]) => {
    target?.destroy();
    dropMasks();
    targetSize = size;
    target = device.createTexture({
      label: "lurafe browser viewport target",
      size,
      format: "rgba8unorm",
      usage: TEXTURE_COPY_SRC | TEXTURE_BINDING | TEXTURE_STORAGE | TEXTURE_RENDER,
    });
    presentGroup = device.createBindGroup({
      label: "lurafe browser canvas bind group",
      layout: presentLayout,
      entries: [
        { binding: 0, resource: target.createView() },
        { binding: 1, resource: presentSampler },
      ],
    });
  };
  makeTarget(targetSize);

  // Renders the stroke's segments (target pixels under the camera) into its mask, within the scissor.
  const strokeCommands = (stroke: StrokeScene, plan: DrawPlan, mask: Gpu, buffers: Gpu[]): Gpu => {
    const [a, b, c, d, e, f] = plan.camera;
    const p = stroke.points;
    const at = (i: number) => [a * p[i] + c * p[i + 1] + e, b * p[i] + d * p[i + 1] + f];
    const segments: number[] = [];
    if (p.length === 2) segments.push(...at(0), ...at(0));
    for (let i = 0; i + 3 < p.length; i += 2) segments.push(...at(i), ...at(i + 2));
    const radius = (stroke.diameter * Math.sqrt(Math.abs(a * d - b * c))) / 2;
    const alpha = stroke.kind === "paint" ? stroke.color[3] / 255 : 1;
    const color = stroke.kind === "paint" ? [0, 1, 2].map((k) => (stroke.color[k] / 255) * alpha).concat(alpha) : [1, 1, 1, 1];
    const uniforms = device.createBuffer({ label: "lurafe stroke preview uniforms", size: 32, usage: BUFFER_UNIFORM | BUFFER_COPY_DST });
    queue.writeBuffer(uniforms, 0, Float32Array.from([...color, targetSize[0], targetSize[1], radius, 0]));
    const data = Float32Array.from(segments);
    const storage = device.createBuffer({ label: "lurafe stroke preview segments", size: Math.max(16, data.byteLength), usage: BUFFER_STORAGE | BUFFER_COPY_DST });
    queue.writeBuffer(storage, 0, data);
    buffers.push(uniforms, storage);
    const encoder = device.createCommandEncoder({ label: "lurafe stroke preview encoder" });
    const pass = encoder.beginRenderPass({
      label: `lurafe ${stroke.kind} stroke mask pass`,
      colorAttachments: [{ view: mask.createView(), loadOp: "clear", storeOp: "store", clearValue: { r: 0, g: 0, b: 0, a: 0 } }],
    });
    const [x0, y0, x1, y1] = plan.scissor;
    pass.setPipeline(strokePipeline);
    pass.setScissorRect(x0, y0, x1 - x0, y1 - y0);
    pass.setBindGroup(
      0,
      device.createBindGroup({
        label: "lurafe stroke preview bind group",
        layout: strokeLayout,
        entries: [
          { binding: 0, resource: { buffer: uniforms } },
          { binding: 1, resource: { buffer: storage } },
        ],
      }),
    );
    pass.draw(6, segments.length / 4);
    pass.end();
    return encoder.finish();
  };

  const lost: Promise<string> = Promise.resolve(device.lost).then(lostReason);

  return {
    path: "webgpu",
    textureLimit: device.limits?.maxTextureDimension2D ?? 8192,
    get surface(): [number, number] {
      return [surface[0], surface[1]];
    },
    lost,
    resize(physical, size, reconfigure) {
      if (reconfigure) {
        surface[0] = physical[0];
        surface[1] = physical[1];
        context.configure({ device, format });
      }
      if (size[0] !== targetSize[0] || size[1] !== targetSize[1] || !target) makeTarget(size);
    },
    uploadTile(tile: string, image: DecodedImage, x: number, y: number, width: number, height: number) {
      const texture = device.createTexture({
        label: "lurafe decoded browser raster tile",
        size: [width, height],
        format: "rgba8unorm",
        usage: TEXTURE_COPY_DST | TEXTURE_BINDING | TEXTURE_RENDER,
      });
      try {
        queue.copyExternalImageToTexture(
          { source: image, origin: { x, y }, flipY: false },
          { texture, premultipliedAlpha: true },
          [width, height],
        );
      } catch (e) {
        texture.destroy();
        throw e;
      }
      tiles.get(tile)?.destroy();
      tiles.set(tile, texture);
    },
    releaseTile(tile: string) {
      tiles.get(tile)?.destroy();
      tiles.delete(tile);
    },
    composite(plan: DrawPlan, scene?: VectorSource) {
      const [r, g, b, a] = plan.background;
      const clear = device.createCommandEncoder({ label: "lurafe raster compositor clear encoder" });
      const clearPass = clear.beginRenderPass({
        label: "lurafe raster compositor clear pass",
        colorAttachments: [
          { view: target.createView(), loadOp: "clear", storeOp: "store", clearValue: { r: r / 255, g: g / 255, b: b / 255, a: a / 255 } },
        ],
      });
      clearPass.end();
      const buffers: Gpu[] = [];
      const commands = [clear.finish()];
      const [x0, y0, x1, y1] = plan.scissor;
      const drawable = plan.hasFrame && x1 > x0 && y1 > y0;
      const wantsStroke = plan.eraseOverlay || plan.ops.some((op) => !isRaster(op) && op.paintStroke);
      const stroke = drawable && scene && wantsStroke ? scene.stroke() : null;
      let strokeMask: Gpu | undefined;
      if (stroke && stroke.points.length >= 2) {
        const kind = stroke.kind === "paint" ? "paint" : "erase";
        strokeMask = masks[kind] ??= device.createTexture({
          label: `lurafe ${kind} stroke mask`,
          size: targetSize,
          format: "rgba8unorm",
          usage: TEXTURE_BINDING | TEXTURE_RENDER,
        });
        commands.push(strokeCommands(stroke, plan, strokeMask, buffers));
      }
      const whole = (opacity: number) => [1, 0, 0, 1, 0, 0, targetSize[0], targetSize[1], targetSize[0], targetSize[1], opacity, 0, 0, 1, 0, 0, 0, 0, targetSize[0], targetSize[1]];
      // The quads in layer order: tiles, and each drawn vector layer's texture at its place.
      const quads: { texture: Gpu; uniforms: number[]; erase?: Gpu }[] = [];
      for (const op of plan.hasFrame ? plan.ops : []) {
        if (isRaster(op)) {
          const texture = tiles.get(op.tile);
          if (!texture) {
            buffers.forEach((u) => u.destroy());
            throw new Error(`raster tile ${op.tile} is not resident on the GPU`);
          }
          quads.push({ texture, uniforms: op.uniforms, erase: op.erase && stroke?.kind === "erase" ? strokeMask : undefined });
          continue;
        }
        for (const layer of scene ? op.vector : []) {
          const raster = vectors.raster(plan.frame ?? 0, layer, scene!, targetSize);
          if (!raster.surface) continue;
          const x = raster.x + layer.transform[4];
          const y = raster.y + layer.transform[5];
          const exact = Number.isInteger(x) && Number.isInteger(y) ? 1 : 0;
          quads.push({
            texture: layerTexture(raster),
            uniforms: [1, 0, 0, 1, x, y, raster.width, raster.height, targetSize[0], targetSize[1], layer.opacity, 0, 0, exact, 0, 0, 0, 0, raster.width, raster.height],
          });
        }
        // The paint stroke's mask, coloured, on top of this flush's layers.
        if (op.paintStroke && strokeMask && stroke?.kind === "paint") quads.push({ texture: strokeMask, uniforms: whole(1) });
      }
      if (drawable && quads.length > 0) {
        const encoder = device.createCommandEncoder({ label: "lurafe raster compositor encoder" });
        const pass = encoder.beginRenderPass({
          label: "lurafe raster compositor pass",
          colorAttachments: [{ view: target.createView(), loadOp: "load", storeOp: "store" }],
        });
        pass.setPipeline(compositor);
        pass.setScissorRect(x0, y0, x1 - x0, y1 - y0);
        for (const quad of quads) {
          const uniforms = device.createBuffer({ label: "lurafe raster compositor uniforms", size: 80, usage: BUFFER_UNIFORM | BUFFER_COPY_DST });
          queue.writeBuffer(uniforms, 0, Float32Array.from(quad.uniforms));
          buffers.push(uniforms);
          pass.setBindGroup(
            0,
            device.createBindGroup({
              label: "lurafe raster compositor bind group",
              layout: compositorLayout,
              entries: [
                { binding: 0, resource: quad.texture.createView() },
                { binding: 1, resource: (quad.erase ?? emptyErase).createView() },
                { binding: 2, resource: compositorSampler },
                { binding: 3, resource: { buffer: uniforms } },
              ],
            }),
          );
          pass.draw(6);
        }
        pass.end();
        commands.push(encoder.finish());
      }
      queue.submit(commands);
      buffers.forEach((u) => u.destroy());
      if (plan.hasFrame) vectors.sweep(dropLayer);
      else vectors.clear(dropLayer);
    },
    present() {
      let texture: Gpu;
      try {
        texture = context.getCurrentTexture();
      } catch {
        throw new Error("browser canvas surface validation failed");
      }
      const encoder = device.createCommandEncoder({ label: "lurafe browser present encoder" });
      const pass = encoder.beginRenderPass({
        label: "lurafe browser canvas present pass",
        colorAttachments: [{ view: texture.createView(), loadOp: "clear", storeOp: "store", clearValue: { r: 0, g: 0, b: 0, a: 1 } }],
      });
      pass.setPipeline(present);
      pass.setBindGroup(0, presentGroup);
      pass.draw(3);
      pass.end();
      queue.submit([encoder.finish()]);
    },
    async sample(x: number, y: number): Promise<Uint8Array> {
      const buffer = device.createBuffer({ label: "lurafe browser color sample", size: 256, usage: BUFFER_COPY_DST | BUFFER_MAP_READ });
      const encoder = device.createCommandEncoder({ label: "lurafe browser color sample encoder" });
      encoder.copyTextureToBuffer({ texture: target, origin: { x, y } }, { buffer, bytesPerRow: 256 }, [1, 1]);
      queue.submit([encoder.finish()]);
      try {
        await buffer.mapAsync(MAP_READ);
        const bytes = new Uint8Array(buffer.getMappedRange(0, 4)).slice();
        buffer.unmap();
        return bytes;
      } finally {
        buffer.destroy();
      }
    },
    overlays() {
      return [...layerTextures.values()].map((t) => t.size);
    },
    destroy() {
      tiles.forEach((t) => t.destroy());
      tiles.clear();
      vectors.clear(dropLayer);
      dropMasks();
      target?.destroy();
      emptyErase.destroy();
      try {
        context.unconfigure?.();
      } catch {
        // the surface goes with the device
      }
      device.destroy();
    },
  };
}
