// Loads the canvas module in Node the way the page does (WebAssembly with stub WASI imports, `_initialize`
// first) and calls its C interface: a refused manifest must hand back its message, a good one its result.
// Usage: node smoke.mjs <lurafe_canvas_bg.wasm> <manifest file> <page file>
// The page file is a seed of the core's fuzz target: a mode byte, then the manifest and its resource packets,
// each after its length (4 bytes, little-endian), all written by the native packet writers.
import { readFileSync } from "node:fs";
import assert from "node:assert/strict";

const [wasmPath, manifestPath, pagePath] = process.argv.slice(2);

let memory;
const stderr = [];
const wasi = {
  environ_get: () => 0,
  environ_sizes_get: (count, size) => {
    const view = new DataView(memory.buffer);
    view.setUint32(count, 0, true);
    view.setUint32(size, 0, true);
    return 0;
  },
  fd_close: () => 8, // EBADF: the module has no files
  fd_seek: () => 8,
  fd_write: (fd, iovs, iovsLen, written) => {
    const view = new DataView(memory.buffer);
    let total = 0;
    for (let i = 0; i < iovsLen; i++) {
      const ptr = view.getUint32(iovs + 8 * i, true);
      const len = view.getUint32(iovs + 8 * i + 4, true);
      stderr.push(new TextDecoder().decode(new Uint8Array(memory.buffer, ptr, len)));
      total += len;
    }
    view.setUint32(written, total, true);
    return 0;
  },
  proc_exit: (code) => {
    throw new Error(`canvas module exited with ${code}: ${stderr.join("")}`);
  },
};

const { instance } = await WebAssembly.instantiate(readFileSync(wasmPath), { wasi_snapshot_preview1: wasi });
const x = instance.exports;
memory = x.memory;
// Every import the module has is one the stub provides: a new one would fail instantiation above, and an
// unexpected kind of import shows here.
for (const imp of WebAssembly.Module.imports(new WebAssembly.Module(readFileSync(wasmPath))))
  assert.ok(imp.module === "wasi_snapshot_preview1" && imp.name in wasi, `unexpected import ${imp.module}.${imp.name}`);
x._initialize();

const cString = (ptr) => {
  const bytes = new Uint8Array(memory.buffer, ptr);
  return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
};
const copyIn = (bytes) => {
  const ptr = x.lurafe_canvas_alloc(bytes.length);
  new Uint8Array(memory.buffer, ptr, bytes.length).set(bytes);
  return ptr;
};
const result = (canvas) => {
  const lengthPtr = x.lurafe_canvas_alloc(4);
  const ptr = x.lurafe_canvas_result(canvas, lengthPtr);
  const length = new DataView(memory.buffer).getUint32(lengthPtr, true);
  const text = new TextDecoder().decode(new Uint8Array(memory.buffer, ptr, length));
  x.lurafe_canvas_dealloc(lengthPtr, 4);
  return text;
};

const canvas = x.lurafe_canvas_new();
assert.notEqual(canvas, 0);
const manifest = readFileSync(manifestPath);

// A cut manifest: the packet reader's failure, text for text.
const cut = copyIn(manifest.subarray(0, 30));
const failure = x.lurafe_canvas_stage_manifest(canvas, cut, 30);
assert.notEqual(failure, 0, "a cut manifest must be refused");
assert.equal(cString(failure), "failed to decode prepared frame packet");
x.lurafe_canvas_dealloc(cut, 30);

// A resource id of the wrong length: the id parser's text inside the canvas's own.
const id = new TextEncoder().encode("ab".repeat(31) + "a");
const idPtr = copyIn(id);
const refused = x.lurafe_canvas_begin_install(canvas, idPtr, id.length, 0, 0);
assert.equal(
  cString(refused),
  "invalid prepared resource id: invalid rasterizer input: resource id must contain exactly 64 hexadecimal characters",
);
x.lurafe_canvas_dealloc(idPtr, id.length);

// The whole manifest stages, with nothing missing, and the token starts at 1.
const whole = copyIn(manifest);
assert.equal(x.lurafe_canvas_stage_manifest(canvas, whole, manifest.length), 0);
const staged = JSON.parse(result(canvas));
assert.equal(staged.token, 1);
assert.deepEqual(staged.missing, []);
x.lurafe_canvas_dealloc(whole, manifest.length);

// A page written natively: installing its packets hashes them here, so the module's digests must be the
// native ones; one changed byte of the image is refused by its content id.
const page = readFileSync(pagePath);
const parts = [];
for (let at = 1; at < page.length; ) {
  const n = page.readUInt32LE(at);
  parts.push(page.subarray(at + 4, at + 4 + n));
  at += 4 + n;
}
const [pageManifest, ...packets] = parts;
const withBytes = (bytes, call) => {
  const ptr = copyIn(bytes);
  try {
    return call(ptr, bytes.length);
  } finally {
    x.lurafe_canvas_dealloc(ptr, bytes.length);
  }
};
assert.equal(withBytes(pageManifest, (p, n) => x.lurafe_canvas_stage_manifest(canvas, p, n)), 0);
const { missing } = JSON.parse(result(canvas));
assert.ok(missing.length >= 1 && missing.length <= packets.length, `missing ${missing.length}`);
const install = (resource, packet) => {
  const idBytes = new TextEncoder().encode(resource);
  return withBytes(idBytes, (ip, il) => withBytes(packet, (p, n) => x.lurafe_canvas_begin_install(canvas, ip, il, p, n)));
};
const tampered = Buffer.from(packets[0]);
tampered[tampered.length - 1] ^= 1;
const wrong = install(missing[0], tampered);
assert.notEqual(wrong, 0);
assert.match(cString(wrong), /^invalid rasterizer input: (encoded raster|font) resource content id does not match$/);
missing.forEach((resource, i) => {
  const r = install(resource, packets[i]);
  assert.equal(r, 0, r && cString(r));
});

x.lurafe_canvas_free(canvas);
assert.deepEqual(stderr, []);
console.log("canvas module: ok");
