# The canvas module: the same core sources as lurafe_canvas_core, compiled by clang for wasm32-wasi into
# lurafe_canvas_bg.wasm. A library module without main (reactor): the glue calls `_initialize`, then the
# functions of canvas/core/c_api.h, which are its only exports besides the memory. No exceptions, no
# threads; fmt header-only; BLAKE3's portable C code (the same digests as the native SIMD paths).
find_program(LURAFE_WASM_CXX NAMES clang++-14)
find_program(LURAFE_WASM_CC NAMES clang-14)
find_program(LURAFE_WASM_OPT NAMES wasm-opt)
if(NOT LURAFE_WASM_CXX OR NOT LURAFE_WASM_CC OR NOT EXISTS /usr/lib/wasm32-wasi/libc.a
   OR NOT EXISTS /usr/lib/wasm32-wasi/libc++.a OR NOT LURAFE_WASM_OPT)
  message(FATAL_ERROR "the canvas module needs clang-14, lld-14, wasi-libc, libc++-14-dev-wasm32, "
                      "libc++abi-14-dev-wasm32, libclang-rt-14-dev-wasm32 and binaryen: run scripts/setup "
                      "(or configure with -DLURAFE_WASM=OFF)")
endif()

set(LURAFE_WASM_DIR ${CMAKE_CURRENT_BINARY_DIR}/wasm)
set(LURAFE_CANVAS_WASM ${CMAKE_CURRENT_BINARY_DIR}/lurafe_canvas_bg.wasm)
set(LURAFE_CANVAS_WASM ${LURAFE_CANVAS_WASM} PARENT_SCOPE)

# What builds there: the core, the prepared-frame model and packets (not the Cairo/HarfBuzz vector scene),
# and the parts of base without OpenSSL, getrandom, files or threads.
set(wasm_cxx_sources ${LURAFE_CANVAS_CORE_SOURCES}
  ${CMAKE_SOURCE_DIR}/src/raster/prepared.cpp ${CMAKE_SOURCE_DIR}/src/raster/packets.cpp
  ${CMAKE_SOURCE_DIR}/src/base/hash.cpp ${CMAKE_SOURCE_DIR}/src/base/hex.cpp
  ${CMAKE_SOURCE_DIR}/src/base/utf8.cpp ${CMAKE_SOURCE_DIR}/src/base/uuid.cpp
  ${CMAKE_SOURCE_DIR}/src/base/panic.cpp)
set(wasm_c_sources ${BLAKE3_C_DIR}/blake3.c ${BLAKE3_C_DIR}/blake3_dispatch.c ${BLAKE3_C_DIR}/blake3_portable.c)

set(wasm_common --target=wasm32-wasi -O2 -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
set(wasm_cxx_flags ${wasm_common} -std=c++20 -fno-exceptions -Wall -Wextra -Werror -Wno-missing-field-initializers
  -DFMT_HEADER_ONLY -DFMT_EXCEPTIONS=0 -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/src -isystem ${BLAKE3_C_DIR})
# BLAKE3's own sources, as shipped: without our warning set.
set(wasm_c_flags ${wasm_common} -std=c11 -w)

set(launcher "")
if(CCACHE_PROGRAM)
  set(launcher ${CCACHE_PROGRAM})
endif()

set(wasm_objects "")
foreach(src IN LISTS wasm_cxx_sources wasm_c_sources)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
  if(rel MATCHES "^\\.\\.")
    get_filename_component(rel ${src} NAME)
    set(rel "external/${rel}")
  endif()
  set(obj ${LURAFE_WASM_DIR}/${rel}.o)
  get_filename_component(obj_dir ${obj} DIRECTORY)
  if(src MATCHES "\\.c$")
    set(compiler ${LURAFE_WASM_CC})
    set(flags ${wasm_c_flags})
  else()
    set(compiler ${LURAFE_WASM_CXX})
    set(flags ${wasm_cxx_flags})
  endif()
  add_custom_command(OUTPUT ${obj}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${obj_dir}
    COMMAND ${launcher} ${compiler} ${flags} -MD -MF ${obj}.d -c ${src} -o ${obj}
    DEPENDS ${src}
    DEPFILE ${obj}.d
    COMMENT "wasm32: ${rel}"
    VERBATIM)
  list(APPEND wasm_objects ${obj})
endforeach()

# The exports are the C interface's functions, read from its header.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/core/c_api.h c_api_text)
string(REGEX MATCHALL "lurafe_canvas_[a-z_]+\\(" c_api_names "${c_api_text}")
list(REMOVE_DUPLICATES c_api_names)
set(wasm_exports "")
foreach(name IN LISTS c_api_names)
  string(REPLACE "(" "" name ${name})
  list(APPEND wasm_exports -Wl,--export=${name})
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/core/c_api.h)

# clang runs wasm-opt (binaryen) on the linked module at -O2 when it is on PATH.
get_filename_component(wasm_opt_dir ${LURAFE_WASM_OPT} DIRECTORY)
add_custom_command(OUTPUT ${LURAFE_CANVAS_WASM}
  COMMAND ${CMAKE_COMMAND} -E env "PATH=${wasm_opt_dir}:$ENV{PATH}"
          ${LURAFE_WASM_CXX} --target=wasm32-wasi -mexec-model=reactor -fno-exceptions -O2 -s
          ${wasm_objects} ${wasm_exports} -o ${LURAFE_CANVAS_WASM}
  DEPENDS ${wasm_objects} ${CMAKE_CURRENT_SOURCE_DIR}/core/c_api.h
  COMMENT "wasm32: lurafe_canvas_bg.wasm"
  VERBATIM)
add_custom_target(lurafe_canvas_wasm ALL DEPENDS ${LURAFE_CANVAS_WASM})

if(LURAFE_TESTS)
  find_program(LURAFE_NODE NAMES node REQUIRED)
  add_test(NAME CanvasWasm.Smoke
    COMMAND ${LURAFE_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/wasm/smoke.mjs ${LURAFE_CANVAS_WASM}
            ${CMAKE_SOURCE_DIR}/testdata/fuzz/raster_packets_fuzz/empty_manifest
            ${CMAKE_SOURCE_DIR}/testdata/fuzz/canvas_core_fuzz/page_mode0)
  set_tests_properties(CanvasWasm.Smoke PROPERTIES TIMEOUT 60)
endif()
