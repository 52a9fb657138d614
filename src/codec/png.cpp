#include "codec/png.h"

#include <png.h>

#include <csetjmp>
#include <string>

namespace lurafe::codec {
namespace {

struct Sink {
  std::vector<std::uint8_t> bytes;
  std::string error;
};

void on_write(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  sink->bytes.insert(sink->bytes.end(), data, data + size);
}

void on_flush(png_structp) {}

void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  sink->error = message ? message : "unknown error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// No C++ objects with destructors may live between setjmp and a longjmp out of libpng; everything that
// needs cleanup is owned outside this function.
bool encode(Sink& sink, const std::uint8_t* samples, std::uint32_t w, std::uint32_t h, int color_type,
            std::size_t stride, int level, int filters) {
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
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, on_write, on_flush);
  png_set_IHDR(png, info, w, h, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  if (filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(samples + y * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

template <class R>
Result<std::vector<std::uint8_t>, Error> encode_raster(const R& image, int color_type, int level = 6,
                                                       int filters = -1) {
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
  return encode_raster(image, PNG_COLOR_TYPE_GRAY, level, adaptive ? PNG_ALL_FILTERS : PNG_FILTER_NONE);
}

Result<std::vector<std::uint8_t>, Error> encode_png(const Rgb8& image, int level, bool adaptive) {
  return encode_raster(image, PNG_COLOR_TYPE_RGB, level, adaptive ? PNG_ALL_FILTERS : PNG_FILTER_NONE);
}

Result<std::vector<std::uint8_t>, Error> encode_png(const Rgba8& image, int level, bool adaptive) {
  return encode_raster(image, PNG_COLOR_TYPE_RGBA, level, adaptive ? PNG_ALL_FILTERS : PNG_FILTER_NONE);
}

}  // namespace lurafe::codec
