# Third-party libraries, all from Debian packages (ONNX Runtime from third_party/, see scripts/setup).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG)
find_package(TBB REQUIRED)
find_package(CURL REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc)
# Image codecs behind the one codec facade (src/codec/codec.*).
pkg_check_modules(LURAFE_CODECS REQUIRED IMPORTED_TARGET spng libturbojpeg libjpeg libwebp libtiff-4)
find_package(GIF REQUIRED)
find_package(OpenEXR 3 REQUIRED CONFIG)
# libsquish's pkg-config file names no prefix, so its library is looked up directly.
find_library(LURAFE_SQUISH_LIBRARY squish REQUIRED)
find_path(LURAFE_QOI_INCLUDE qoi.h REQUIRED)
find_path(LURAFE_STB_INCLUDE stb/stb_image.h REQUIRED)
# Archive and PDF reading for page import.
pkg_check_modules(LURAFE_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(LURAFE_PDF REQUIRED IMPORTED_TARGET poppler-glib cairo)
if(LURAFE_TESTS)
  find_package(GTest REQUIRED)
endif()
if(LURAFE_BENCH)
  find_package(benchmark REQUIRED)
endif()

# BLAKE3: the official C sources shipped with Debian's Rust crate, built here with SIMD dispatch.
file(GLOB LURAFE_BLAKE3_DIRS /usr/share/cargo/registry/blake3-*/c)
list(SORT LURAFE_BLAKE3_DIRS)
list(GET LURAFE_BLAKE3_DIRS -1 BLAKE3_C_DIR)
if(NOT EXISTS ${BLAKE3_C_DIR}/blake3.h)
  message(FATAL_ERROR "BLAKE3 C sources not found (package librust-blake3-dev)")
endif()
add_library(blake3 STATIC
  ${BLAKE3_C_DIR}/blake3.c ${BLAKE3_C_DIR}/blake3_dispatch.c ${BLAKE3_C_DIR}/blake3_portable.c
  ${BLAKE3_C_DIR}/blake3_sse2_x86-64_unix.S ${BLAKE3_C_DIR}/blake3_sse41_x86-64_unix.S
  ${BLAKE3_C_DIR}/blake3_avx2_x86-64_unix.S ${BLAKE3_C_DIR}/blake3_avx512_x86-64_unix.S)
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_C_DIR})
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)

# ONNX Runtime (imported). The library's soname is libonnxruntime.so.1; the build tree carries a link of
# that name to the unpacked file, and everything that links it gets an rpath to that folder.
set(LURAFE_ORT_DIR ${CMAKE_SOURCE_DIR}/third_party/onnxruntime)
if(NOT EXISTS ${LURAFE_ORT_DIR}/lib/libonnxruntime.so OR NOT EXISTS ${LURAFE_ORT_DIR}/include/onnxruntime_cxx_api.h)
  message(FATAL_ERROR "ONNX Runtime is missing from ${LURAFE_ORT_DIR}: run scripts/setup")
endif()
set(LURAFE_ORT_LINK_DIR ${CMAKE_BINARY_DIR}/onnxruntime)
file(MAKE_DIRECTORY ${LURAFE_ORT_LINK_DIR})
file(CREATE_LINK ${LURAFE_ORT_DIR}/lib/libonnxruntime.so ${LURAFE_ORT_LINK_DIR}/libonnxruntime.so.1 SYMBOLIC)
add_library(onnxruntime SHARED IMPORTED)
set_target_properties(onnxruntime PROPERTIES
  IMPORTED_LOCATION ${LURAFE_ORT_LINK_DIR}/libonnxruntime.so.1
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${LURAFE_ORT_DIR}/include)

# Brotli: the interface files are stored compressed (the encoder runs at build time only).
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
