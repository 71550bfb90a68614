# Shared compile settings and the helpers every folder uses to declare its
# library, tests and benchmarks.

add_library(quillon_build_flags INTERFACE)
target_compile_options(quillon_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor -Wconversion -Wno-sign-conversion
  # Options are aggregates filled with designated initializers; members left
  # out take their defaults on purpose.
  -Wno-missing-field-initializers
  # GCC 12 reports the frames of C++20 coroutines as freed by a mismatched
  # operator delete (a known false positive in its coroutine lowering).
  -Wno-mismatched-new-delete)
target_include_directories(quillon_build_flags INTERFACE ${PROJECT_SOURCE_DIR}/desktop/src)
if(QUILLON_DEV)
  target_compile_definitions(quillon_build_flags INTERFACE QUILLON_DEV=1)
endif()

if(QUILLON_SANITIZE STREQUAL "address")
  set(quillon_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(QUILLON_SANITIZE STREQUAL "thread")
  set(quillon_san -fsanitize=thread -fno-omit-frame-pointer)
  # GCC warns that TSan does not model the fence in Asio's handler completion
  # (std_fenced_block). The handlers Asio completes are handed over under the
  # scheduler's mutex, which TSan does see, so the warning is only noise; it
  # applies to every target that compiles Asio's operations.
  target_compile_options(quillon_build_flags INTERFACE -Wno-tsan)
elseif(NOT QUILLON_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUILLON_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(QUILLON_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT QUILLON_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QUILLON_FUZZ needs clang and no QUILLON_SANITIZE")
  endif()
  set(quillon_san -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                  -fno-omit-frame-pointer)
  # libstdc++ 12 offers std::expected only to a compiler that announces C++20
  # concepts in full (202002); clang 16 implements what <expected> uses but
  # still announces an older value.
  target_compile_options(quillon_build_flags INTERFACE -D__cpp_concepts=202002L
                                                       -Wno-macro-redefined)
endif()
if(quillon_san)
  target_compile_options(quillon_build_flags INTERFACE ${quillon_san})
  target_link_options(quillon_build_flags INTERFACE ${quillon_san})
endif()

# quillon_library(<name> SOURCES ... [DEPS ...]) declares the static library of
# one subsystem; DEPS are linked publicly.
function(quillon_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC quillon_build_flags ${ARG_DEPS})
endfunction()

# quillon_test(<name> LABEL unit|integration|e2e SOURCES ... [DEPS ...]
#              [PRIVATE_BUS]) declares one GoogleTest program and registers it
# with CTest under its label. With PRIVATE_BUS the program runs inside
# dbus-run-session, on a bus of its own that also stands in for the system
# bus, so D-Bus services mocked by the test never meet the machine's.
function(quillon_test name)
  cmake_parse_arguments(ARG "PRIVATE_BUS" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quillon_build_flags ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  # Header-only fixtures shared by the tests (temporary folders and the like).
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/desktop/tests/support)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(ARG_PRIVATE_BUS)
    add_test(NAME ${name} COMMAND dbus-run-session -- $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_PRIVATE_BUS AND QUILLON_SANITIZE STREQUAL "thread")
    # GLib's own thread hand-offs are invisible to ThreadSanitizer; see the suppression file.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/desktop/tests/support/glib_tsan.supp")
  endif()
endfunction()

# quillon_bench(<name> SOURCES ... [DEPS ...]) declares one Google Benchmark program.
function(quillon_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quillon_build_flags ${ARG_DEPS} benchmark::benchmark)
  # Header-only helpers shared by the benchmarks.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/desktop/bench/support)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# quillon_subdirectories(<dir> ...) adds each folder that has a CMakeLists.txt.
macro(quillon_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()
