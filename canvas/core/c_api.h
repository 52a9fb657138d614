/* The canvas core's C interface, the one the page's glue calls into the wasm module through.
 *
 * Every fallible call returns NULL on success or its failure's message: a NUL-terminated, one-sentence
 * text owned by the canvas and valid until the next call on it. Results are JSON texts (records with the
 * page's field names) read with lurafe_canvas_result after the call, valid until the next call. Byte
 * arguments live in the module's memory (lurafe_canvas_alloc). A call made while another call on the same
 * canvas is still running ends the process: the state is borrowed for the whole call. */
#ifndef LURAFE_CANVAS_C_API_H
#define LURAFE_CANVAS_C_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LurafeCanvas LurafeCanvas;

LurafeCanvas* lurafe_canvas_new(void);
void lurafe_canvas_free(LurafeCanvas* canvas);
uint8_t* lurafe_canvas_alloc(size_t size);
void lurafe_canvas_dealloc(uint8_t* bytes, size_t size);
/* The last call's result text (JSON); empty when it gave none. */
const char* lurafe_canvas_result(const LurafeCanvas* canvas, size_t* length);

/* Frames and resources. */
const char* lurafe_canvas_stage_manifest(LurafeCanvas* canvas, const uint8_t* bytes, size_t length);
/* {"decode":false} or {"decode":true,"ticket":n,"mediaType":"…","width":w,"height":h}; the encoded bytes of a
 * pending decode are lurafe_canvas_pending_bytes. */
const char* lurafe_canvas_begin_install(LurafeCanvas* canvas, const char* id, size_t id_length, const uint8_t* bytes,
                                        size_t length);
const uint8_t* lurafe_canvas_pending_bytes(const LurafeCanvas* canvas, uint32_t ticket, size_t* length);
/* {"dropped":b,"uploads":[{"tile":"…","x":…,"y":…,"width":…,"height":…}]} */
const char* lurafe_canvas_plan_raster_upload(LurafeCanvas* canvas, uint32_t ticket, uint32_t width, uint32_t height);
const char* lurafe_canvas_commit_raster_upload(LurafeCanvas* canvas, uint32_t ticket);
void lurafe_canvas_abandon_install(LurafeCanvas* canvas, uint32_t ticket);
/* Results "true" or "false". */
const char* lurafe_canvas_activate_frame(LurafeCanvas* canvas, uint32_t token);
const char* lurafe_canvas_cache_frame(LurafeCanvas* canvas, uint32_t token);
const char* lurafe_canvas_activate_page(LurafeCanvas* canvas, const char* page, size_t page_length, uint64_t revision);
const char* lurafe_canvas_clear(LurafeCanvas* canvas);
const char* lurafe_canvas_textures(LurafeCanvas* canvas);
/* Tile textures to destroy, as a JSON array of ids. */
const char* lurafe_canvas_take_released_tiles(LurafeCanvas* canvas);
const uint8_t* lurafe_canvas_resource_bytes(const LurafeCanvas* canvas, const char* id, size_t id_length,
                                            size_t* length);

/* The vector items of the shown frame's layer `layer` (an index into its layers), for the glue's vector
 * renderer: {"localBounds":[x,y,w,h],"items":[…]}, each item {"run":{"font":"…","fontIndex":i,"fontSize":s,"coords":[2.14 values],"transform":[6],
 * "glyphTransform":[6]|null,"embolden":[x,y],"color":[r,g,b,a],"glyphs":[id,x,y,…]}} or
 * {"path":{"fill":"nonzero"|"evenodd","transform":[6],"color":[r,g,b,a],"elements":[kind,coords…,…]}},
 * element kinds 0 move, 1 line, 2 quad, 3 cubic, 4 close with 2, 2, 4, 6, 0 coordinates. The font bytes are
 * lurafe_canvas_resource_bytes of the run's font. */
const char* lurafe_canvas_layer_items(LurafeCanvas* canvas, uint32_t layer);
/* The stroke being previewed: null, or {"kind":"paint"|"erase","diameter":d,"color":[r,g,b,a],
 * "points":[x,y,…]} in page pixels (the plan's camera maps them to the target). */
const char* lurafe_canvas_stroke_scene(LurafeCanvas* canvas);

/* View and device. */
/* {"sizeChanged":b,"reconfigure":b,"width":w,"height":h,"targetWidth":w,"targetHeight":h} */
const char* lurafe_canvas_resize(LurafeCanvas* canvas, double width, double height, double ratio, const uint8_t* color,
                                 size_t color_length);
const char* lurafe_canvas_set_view(LurafeCanvas* canvas, double zoom, double x, double y);
void lurafe_canvas_set_texture_limit(LurafeCanvas* canvas, uint32_t limit);
void lurafe_canvas_set_surface_size(LurafeCanvas* canvas, uint32_t width, uint32_t height);
/* Pairs of width, height of the overlay textures present. */
void lurafe_canvas_set_overlays(LurafeCanvas* canvas, const uint32_t* sizes, size_t count);

/* Previews. Element lists: `count` ids given by their lengths, one after another in `ids`, and five floats
 * (x, y, width, height, angle in degrees) each in `frames`. */
const char* lurafe_canvas_preview_opacity(LurafeCanvas* canvas, const char* layer, size_t layer_length,
                                          int has_opacity, double opacity);
const char* lurafe_canvas_begin_stroke(LurafeCanvas* canvas, const char* kind, size_t kind_length, const char* layer,
                                       size_t layer_length, double x, double y, double diameter, const uint8_t* color,
                                       size_t color_length);
const char* lurafe_canvas_extend_stroke(LurafeCanvas* canvas, const double* xy, size_t count);
const char* lurafe_canvas_finish_stroke(LurafeCanvas* canvas);
const char* lurafe_canvas_cancel_stroke(LurafeCanvas* canvas);
const char* lurafe_canvas_begin_transform(LurafeCanvas* canvas, const char* ids, const uint32_t* id_lengths,
                                          const float* frames, size_t count);
const char* lurafe_canvas_update_transform(LurafeCanvas* canvas, double sequence, const char* ids,
                                           const uint32_t* id_lengths, const float* frames, size_t count);
const char* lurafe_canvas_finish_transform(LurafeCanvas* canvas);
const char* lurafe_canvas_cancel_transform(LurafeCanvas* canvas);

/* Drawing. The plan: {"background":[r,g,b,a],"target":[w,h],"hasFrame":b,"frame":n (another shown frame, another n),"scissor":[x0,y0,x1,y1],
 * "camera":[a,b,c,d,e,f],"eraseOverlay":b,"ops":[…]}, each op {"vector":[{"layer":i,"transform":[6],"opacity":o}],
 * "paintStroke":b} or {"raster":i,"tile":"…","uniforms":[20 floats],"erase":b}. */
const char* lurafe_canvas_draw_plan(LurafeCanvas* canvas);
void lurafe_canvas_composite_done(LurafeCanvas* canvas);
int lurafe_canvas_changed(const LurafeCanvas* canvas);
uint64_t lurafe_canvas_frame_count(const LurafeCanvas* canvas);
int lurafe_canvas_take_draw_now(LurafeCanvas* canvas);
int lurafe_canvas_take_schedule(LurafeCanvas* canvas);

/* Colour sample: the result is the texel [x,y] to read back. */
const char* lurafe_canvas_begin_sample(LurafeCanvas* canvas, double x, double y);
void lurafe_canvas_finish_sample(LurafeCanvas* canvas);
/* The message a clear, resize or dispose cancelled a pending sample with, or NULL. */
const char* lurafe_canvas_take_cancelled_sample(LurafeCanvas* canvas);

/* Lifecycle. */
/* 1 when this reason was stored (the callback is due, once), 0 when one was stored before. */
int lurafe_canvas_device_lost(LurafeCanvas* canvas, const char* reason, size_t length);
const char* lurafe_canvas_lost_reason(const LurafeCanvas* canvas);
void lurafe_canvas_dispose(LurafeCanvas* canvas);

#ifdef __cplusplus
}
#endif

#endif
