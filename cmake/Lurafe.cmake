# Helpers shared by every library: warnings, sanitizers, one static library per src/<lib>, its unit tests
# (*_test.cpp beside the sources) and its fuzz targets (*_fuzz.cpp, clang + LURAFE_FUZZ only).

include(GoogleTest)

set(LURAFE_SANITIZE_FLAGS "")
if(LURAFE_SANITIZE STREQUAL "address")
  set(LURAFE_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(LURAFE_SANITIZE STREQUAL "thread")
  set(LURAFE_SANITIZE_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  # Asio's and oneTBB's headers use atomic_thread_fence, which g++ flags under ThreadSanitizer
  # (-Wtsan); TSan itself handles their synchronisation, so the warning is not an error anywhere.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-error=tsan -Wno-tsan)
  endif()
endif()
if(LURAFE_FUZZ)
  # No UBSan here: clang 14 cannot emit coverage-instrumented coroutines together with it (UBSan
  # runs in the test-asan build instead).
  list(APPEND LURAFE_SANITIZE_FLAGS -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
endif()
if(LURAFE_FUZZ)
  # `make fuzz` builds only the fuzz targets and what they link.
  add_custom_target(lurafe_fuzzers)
endif()
if(LURAFE_SANITIZE_FLAGS)
  add_compile_options(${LURAFE_SANITIZE_FLAGS})
  add_link_options(${LURAFE_SANITIZE_FLAGS})
endif()

# Executables keep their debug information compressed: a test program links most of the libraries, and
# uncompressed its line tables and types take hundreds of megabytes each. gdb, addr2line and the
# sanitizers' symbolizer read compressed sections.
add_link_options(-Wl,--compress-debug-sections=zlib)

# Source paths in panic locations and logs are relative to the checkout (also keeps builds of two clones
# byte-identical for the compiler cache).
# ccache with CCACHE_BASEDIR hands the compiler source paths relative to the build folder, so that form
# is mapped too.
file(RELATIVE_PATH LURAFE_SOURCE_FROM_BUILD ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
string(REGEX REPLACE "/$" "" LURAFE_SOURCE_FROM_BUILD "${LURAFE_SOURCE_FROM_BUILD}")
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
if(LURAFE_SOURCE_FROM_BUILD)
  add_compile_options(-fmacro-prefix-map=${LURAFE_SOURCE_FROM_BUILD}/=)
endif()

function(lurafe_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
  if(LURAFE_SANITIZE STREQUAL "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12's flow analysis misfires on std::variant once TSan instruments it; there these stay warnings.
    target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized -Wno-error=array-bounds
                                             -Wno-error=stringop-overread)
  endif()
endfunction()

# lurafe_library(<name> [DIR <folder under src>] [DEPS <targets>...] [EXTRA_SOURCES <files>...])
# Builds src/<name>/*.cpp (or src/<DIR>/*.cpp; subfolders with their own CMakeLists.txt left out) (without *_test.cpp, *_fuzz.cpp) into lurafe_<name>; headers are included as
# "<name>/header.h" from src/. Unit tests in src/<name>/*_test.cpp become lurafe_<name>_tests.
function(lurafe_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;TEST_DEPS;EXTRA_SOURCES" ${ARGN})
  if(ARG_DIR)
    set(dir ${CMAKE_SOURCE_DIR}/src/${ARG_DIR})
  else()
    set(dir ${CMAKE_SOURCE_DIR}/src/${name})
  endif()
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  # A subfolder with a CMakeLists.txt of its own is another library.
  file(GLOB_RECURSE nested_lists CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
  foreach(n IN LISTS nested_lists)
    get_filename_component(nested_dir ${n} DIRECTORY)
    list(FILTER all_sources EXCLUDE REGEX "^${nested_dir}/")
  endforeach()
  set(sources "")
  set(tests "")
  set(fuzzers "")
  foreach(f IN LISTS all_sources)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(f MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzzers ${f})
    else()
      list(APPEND sources ${f})
    endif()
  endforeach()
  set(target lurafe_${name})
  if(name STREQUAL "app")
    set(target lurafe_app_lib)
  endif()
  add_library(${target} STATIC ${sources} ${ARG_EXTRA_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  lurafe_warnings(${target})

  if(LURAFE_TESTS AND tests)
    add_executable(${target}_tests ${tests})
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gmock_main)
    target_compile_definitions(${target}_tests PRIVATE
      LURAFE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" LURAFE_BINARY_DIR="${CMAKE_BINARY_DIR}")
    lurafe_warnings(${target}_tests)
    gtest_discover_tests(${target}_tests DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "LURAFE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endif()

  # In the ordinary test build each fuzz target also replays its seed corpus (testdata/fuzz/<target>/)
  # as a test, without libFuzzer; `make fuzz` builds the coverage-guided ones with clang.
  if(LURAFE_TESTS AND NOT LURAFE_FUZZ)
    foreach(f IN LISTS fuzzers)
      get_filename_component(fname ${f} NAME_WE)
      add_executable(${fname}_replay ${f} ${CMAKE_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
      target_link_libraries(${fname}_replay PRIVATE ${target})
      lurafe_warnings(${fname}_replay)
      add_test(NAME FuzzReplay.${fname}
               COMMAND ${fname}_replay ${CMAKE_SOURCE_DIR}/testdata/fuzz/${fname})
    endforeach()
  endif()

  if(LURAFE_FUZZ)
    foreach(f IN LISTS fuzzers)
      get_filename_component(fname ${f} NAME_WE)
      add_executable(${fname} ${f})
      target_link_libraries(${fname} PRIVATE ${target})
      target_link_options(${fname} PRIVATE -fsanitize=fuzzer)
      lurafe_warnings(${fname})
      add_dependencies(lurafe_fuzzers ${fname})
    endforeach()
  endif()
endfunction()
