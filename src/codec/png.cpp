/*
 * Encodes 8-bit grey, RGB and RGBA rasters to PNG with libpng, either in one call or as a stream.
 * In the one-shot path, encode_raster calls encode. encode drives libpng with a Sink that collects
 * both the output bytes and the error text. libpng reports errors through a longjmp back to a
 * setjmp, so no C++ object with a destructor may be alive between the two. PngStreamWriter keeps
 * its libpng handles, its row buffer and its byte counters in a heap State. The calls must run
 * create, then write any number of times, then finish. After the first failure, every later call
 * returns that same error.
 */
#include "codec/png.h"

#include <png.h>

#include <csetjmp>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace lurafe::codec {
namespace {

// One Sink serves as both libpng's I/O pointer and its error pointer, so the callbacks reach the
// output buffer and the error text through the same object.
struct Sink {
  std::vector<std::uint8_t> bytes;
  std::string error;
};

// libpng may call this many times per image; each call appends its chunk to the in-memory output.
void on_write(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  sink->bytes.insert(sink->bytes.end(), data, data + size);
}

// Output goes straight into a vector, so there is nothing to flush.
void on_flush(png_structp) {}

// An error handler must not return to libpng. The message is stored first, and then control jumps
// to the setjmp in encode.
void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  sink->error = message ? message : "unknown error";
  png_longjmp(png, 1);
}

// Warnings are dropped; only errors end encoding.
void on_warning(png_structp, png_const_charp) {}

// No C++ objects with destructors may live between setjmp and a longjmp out of libpng; everything that
// needs cleanup is owned outside this function.
bool encode(Sink& sink, const std::uint8_t* samples, std::uint32_t w, std::uint32_t h, int color_type,
            std::size_t stride, int level, int filters) {
  // The sink is passed as the error pointer so that on_error can record the message.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (!png) {
    sink.error = "cannot create the encoder";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    sink.error = "cannot create the encoder";
    return false;
  }
  // A nonzero return means on_error has jumped back here. Its message is already in the sink, so
  // only the structures need freeing.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, on_write, on_flush);
  png_set_IHDR(png, info, w, h, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  // A negative value leaves libpng's default filter choice untouched.
  if (filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_write_info(png, info);
  // Rows are addressed through the stride, so padded rasters work. The const_cast only satisfies
  // the parameter type.
  for (std::uint32_t y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(samples + y * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

template <class R>
Result<std::vector<std::uint8_t>, Error> encode_raster(const R& image, int color_type, int level = 6,
                                                       int filters = -1) {
  // Empty images are refused here, so zero dimensions never reach png_set_IHDR.
  if (image.empty()) return unexpected(Error("cannot encode an empty image as PNG"));
  Sink sink;
  if (!encode(sink, image.data(), image.width(), image.height(), color_type, image.stride(), level, filters))
    return unexpected(Error("PNG encoding failed", Error(sink.error)));
  return std::move(sink.bytes);
}

}  // namespace

Result<std::vector<std::uint8_t>, Error> encode_png(const Gray8& image) {
  return encode_raster(image, PNG_COLOR_TYPE_GRAY);
}

Result<std::vector<std::uint8_t>, Error> encode_png(const Rgb8& image) {
  return encode_raster(image, PNG_COLOR_TYPE_RGB);
}

Result<std::vector<std::uint8_t>, Error> encode_png(const Rgba8& image) {
  return encode_raster(image, PNG_COLOR_TYPE_RGBA);
}

Result<std::vector<std::uint8_t>, Error> encode_png(const Gray8& image, int level, bool adaptive) {
  // adaptive selects every filter so that libpng picks one per row; otherwise no filtering is
  // applied.
  return encode_raster(image, PNG_COLOR_TYPE_GRAY, level, adaptive ? PNG_ALL_FILTERS : PNG_FILTER_NONE);
}

Result<std::vector<std::uint8_t>, Error> encode_png(const Rgb8& image, int level, bool adaptive) {
  return encode_raster(image, PNG_COLOR_TYPE_RGB, level, adaptive ? PNG_ALL_FILTERS : PNG_FILTER_NONE);
}

Result<std::vector<std::uint8_t>, Error> encode_png(const Rgba8& image, int level, bool adaptive) {
  return encode_raster(image, PNG_COLOR_TYPE_RGBA, level, adaptive ? PNG_ALL_FILTERS : PNG_FILTER_NONE);
}

}  // namespace lurafe::codec

namespace lurafe::codec {

// Lives on the heap behind the writer, so its address stays stable. libpng keeps that address as
// both its I/O pointer and its error pointer for the life of the stream.
struct PngStreamWriter::State {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngSink sink;
  std::string error;        // the failure that ended the stream, kept for every later call
  std::optional<Error> sink_error;  // the sink's own error, with its causes
  // Once set, write and finish return failure() without touching libpng again.
  bool failed = false;
  bool finished = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t total = 0;  // 4·width·height
  // Counts raw RGBA bytes accepted from the caller, not encoded bytes sent to the sink.
  std::uint64_t written = 0;
  std::vector<std::uint8_t> row;  // the row being filled
  // The number of bytes already buffered in row; zero means no partial row is pending.
  std::size_t row_fill = 0;

  // The sink's structured error, with its causes, takes precedence over plain text.
  Error failure() const { return sink_error ? *sink_error : Error(error); }

  ~State() {
    if (png) png_destroy_write_struct(&png, &info);
  }
};

namespace {

using StreamState = PngStreamWriter::State;

// A sink failure records both the text and the full Error, then jumps out of libpng in the same
// way an encoder error does.
void stream_on_write(png_structp png, png_bytep data, png_size_t size) {
  auto* state = static_cast<StreamState*>(png_get_io_ptr(png));
  bool ok = true;
  {
    auto r = state->sink(std::span<const std::uint8_t>(data, size));
    if (!r) {
      state->error = r.error().to_string();
      state->sink_error = r.error();
      ok = false;
    }
  }
  // The result is gone before the jump, so nothing with a destructor is skipped.
  if (!ok) png_longjmp(png, 1);
}

void stream_on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<StreamState*>(png_get_error_ptr(png));
  // An earlier message is kept, so only the first failure is reported.
  if (state->error.empty()) state->error = message ? message : "unknown error";
  png_longjmp(png, 1);
}

bool stream_start(StreamState& s, int level) {
  // Each helper sets its own jump target because a jump may only go to a frame that is still
  // active. A target set in create is dead once create returns.
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_write_fn(s.png, &s, stream_on_write, on_flush);
  png_set_IHDR(s.png, s.info, s.width, s.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(s.png, level);
  // Every row filter is enabled, so libpng chooses one per row.
  png_set_filter(s.png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(s.png, s.info);
  return true;
}

bool stream_row(StreamState& s, const std::uint8_t* row) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_write_row(s.png, const_cast<png_bytep>(row));
  return true;
}

bool stream_end(StreamState& s) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_write_end(s.png, s.info);
  return true;
}

}  // namespace

PngStreamWriter::PngStreamWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
PngStreamWriter::~PngStreamWriter() = default;

Result<std::unique_ptr<PngStreamWriter>, Error> PngStreamWriter::create(std::uint32_t width, std::uint32_t height,
                                                                        int level, PngSink sink) {
  if (width == 0) return unexpected(Error("Zero width not allowed"));
  if (height == 0) return unexpected(Error("Zero height not allowed"));
  // The format's own limit on either side.
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
    return unexpected(Error(fmt::format("a PNG of {} x {} pixels exceeds the format's 2147483647 rows or columns",
                                        width, height)));
  if (level < 0 || level > 9) return unexpected(Error(fmt::format("PNG compression level {} is not in 0..9", level)));
  auto state = std::make_unique<State>();
  state->sink = std::move(sink);
  state->width = width;
  state->height = height;
  // The total is computed in 64 bits. For example, 70000 × 70000 × 4 = 19,600,000,000, which would
  // overflow 32 bits.
  state->total = std::uint64_t{4} * width * height;
  state->row.resize(std::size_t{4} * width);
  state->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state.get(), stream_on_error, on_warning);
  // Returning here destroys the State, whose destructor frees whatever libpng structure was
  // already made.
  if (!state->png) return unexpected(Error("cannot create the encoder"));
  state->info = png_create_info_struct(state->png);
  if (!state->info) return unexpected(Error("cannot create the encoder"));
  // Rows wider than the library's default limit are still ours to write.
  png_set_user_limits(state->png, 0x7FFFFFFFu, 0x7FFFFFFFu);
  // stream_start already writes the signature and IHDR to the sink, so a failing sink fails
  // creation.
  if (!stream_start(*state, level)) return unexpected(state->failure());
  // The constructor is private, so std::make_unique cannot be used here.
  return std::unique_ptr<PngStreamWriter>(new PngStreamWriter(std::move(state)));
}

Result<void, Error> PngStreamWriter::write(std::span<const std::uint8_t> bytes) {
  State& s = *state_;
  if (s.failed) return unexpected(s.failure());
  if (s.finished) return unexpected(Error("the PNG stream is already finished"));
  // written never exceeds total, so the subtraction cannot wrap. For a 2×1 image, total is 8; with
  // 6 already written, a 3-byte call is refused as 1 byte too many, and nothing is taken.
  if (bytes.size() > s.total - s.written)
    return unexpected(Error(fmt::format("{} bytes more than the declared {} x {} image holds",
                                        bytes.size() - (s.total - s.written), s.width, s.height)));
  const std::size_t row_len = s.row.size();
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // The fast path applies only when no partial row is pending; otherwise bytes must first
    // complete the buffered row.
    if (s.row_fill == 0 && bytes.size() - pos >= row_len) {
      // A whole row in the caller's buffer goes to the encoder without a copy.
      if (!stream_row(s, bytes.data() + pos)) {
        s.failed = true;
        return unexpected(s.failure());
      }
      pos += row_len;
      s.written += row_len;
      continue;
    }
    // For example, width 2 gives row_len 8. With row_fill 5 and 10 new bytes, take is 3, which
    // completes the row. The remaining 7 bytes are fewer than 8, so they are buffered.
    const std::size_t take = std::min(row_len - s.row_fill, bytes.size() - pos);
    std::memcpy(s.row.data() + s.row_fill, bytes.data() + pos, take);
    s.row_fill += take;
    pos += take;
    s.written += take;
    if (s.row_fill == row_len) {
      // The buffer is emptied before encoding; a failure marks the stream failed anyway.
      s.row_fill = 0;
      if (!stream_row(s, s.row.data())) {
        s.failed = true;
        return unexpected(s.failure());
      }
    }
  }
  return {};
}

Result<void, Error> PngStreamWriter::finish() {
  State& s = *state_;
  if (s.failed) return unexpected(s.failure());
  // Calling finish again after a success does nothing and succeeds.
  if (s.finished) return {};
  if (s.written < s.total)
    return unexpected(Error(fmt::format("there are still {} bytes to be written", s.total - s.written)));
  // Writes the closing chunks through the same sink; a sink error here also makes the stream fail.
  if (!stream_end(s)) {
    s.failed = true;
    return unexpected(s.failure());
  }
  s.finished = true;
  return {};
}

// Reports raw pixel bytes taken so far, not the size of the encoded output.
std::uint64_t PngStreamWriter::bytes_written() const noexcept { return state_->written; }

}  // namespace lurafe::codec
