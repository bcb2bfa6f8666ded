# Common compile settings for every target of the project.
add_library(orv_warnings INTERFACE)
target_compile_options(orv_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wformat=2 -Wundef -Wno-unused-parameter)
if(ORV_WERROR)
  target_compile_options(orv_warnings INTERFACE -Werror)
endif()

# Programs and libraries link with LLVM's linker where the compiler can use
# it (scripts/setup installs it): it links the test programs in half the
# time of the system's default linker. -DORV_LINKER=default keeps that one.
set(ORV_LINKER "lld" CACHE STRING "Linker the compiler is told to use (-fuse-ld): lld or default")
if(ORV_LINKER STREQUAL "lld")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld ORV_HAVE_LLD)
  if(ORV_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  else()
    message(STATUS "lld not usable: linking with the default linker")
  endif()
endif()

# The sanitizer builds compile at -O1 (what the sanitizers' own guides
# advise) with line tables only (-g1: function names, files and lines, no
# variables) and, with GCC, without tracking variable locations through the
# optimisers: their reports need only the line tables, and these cut the
# compile time by half (the Bayer engine's instantiations by three quarters).
set(ORV_SANITIZER_BUILD_FLAGS -O1 -g1 $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-var-tracking-assignments>
                              $<$<COMPILE_LANG_AND_ID:C,GNU>:-fno-var-tracking-assignments>)

if(ORV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer ${ORV_SANITIZER_BUILD_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

# The Bayer engine's sets (one template walker instantiated for every
# quality, output and mirror) and the tests that instantiate its steps are
# compiled without the address sanitizer's use-after-scope checks: with GCC
# those checks alone take half of each such object's compile time, the
# largest objects of a cold sanitizer build. Their stack, heap and global
# bounds stay checked, and the undefined-behaviour checks stay whole.
#   orv_sanitizer_kernel_sources(<target> [source ...]): those sources of
#   <target>, or all of its own sources when none is named.
function(orv_sanitizer_kernel_sources target)
  if(ORV_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    if(ARGN)
      set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES
                                  COMPILE_OPTIONS -fno-sanitize-address-use-after-scope)
    else()
      target_compile_options(${target} PRIVATE -fno-sanitize-address-use-after-scope)
    endif()
  endif()
endfunction()

if(ORV_TSAN)
  if(ORV_SANITIZE)
    message(FATAL_ERROR "ORV_TSAN and ORV_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer ${ORV_SANITIZER_BUILD_FLAGS})
  add_link_options(-fsanitize=thread)
endif()

# Drivers export a C interface and nothing else.
function(orv_driver_library target)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# Fuzz targets (clang, libFuzzer): the code a target drives is built with
# coverage and the address and undefined-behaviour sanitizers; the target
# itself links the fuzzer's driver.
set(ORV_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                   -fno-omit-frame-pointer)
if(ORV_FUZZ)
  # A crash's report needs only the line tables.
  add_compile_options(-g1)
endif()
function(orv_fuzz_instrument target)
  if(ORV_FUZZ)
    target_compile_options(${target} PRIVATE ${ORV_FUZZ_FLAGS})
  endif()
endfunction()
# Every fuzz target joins the target fuzz_targets, which the fuzz preset builds.
function(orv_add_fuzz_target name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${ORV_FUZZ_FLAGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  if(NOT TARGET fuzz_targets)
    add_custom_target(fuzz_targets)
  endif()
  add_dependencies(fuzz_targets ${name})
endfunction()

# Paths of this build's files (programs, libraries, plugins, data in the
# source tree) that a program, test or benchmark opens:
#   orv_build_paths(<target> NAME value [NAME value ...])
# Each NAME becomes a constant `extern "C" const char NAME[]`, declared in
# orv_build_paths.h and defined in a one-line source generated for the
# target. The sources that use a path never carry it on their command line,
# so they compile alike in every checkout and a clean clone reuses the
# compiler cache; only the generated lines compile again.
function(orv_build_paths target)
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "orv_build_paths(${target}): NAME value pairs expected")
  endif()
  while(pairs)
    list(POP_FRONT pairs name value)
    # One source per name: an archive links in only the names a program uses,
    # and two archives naming the same file never define it twice.
    set(source ${CMAKE_CURRENT_BINARY_DIR}/build_paths/${target}_${name}.cpp)
    file(GENERATE OUTPUT ${source}
         CONTENT "// Generated by CMake for ${target}.\nextern \"C\" const char ${name}[] = \"${value}\";\n")
    target_sources(${target} PRIVATE ${source})
    # A line that includes nothing gains nothing from a precompiled header.
    set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endwhile()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/include)
endfunction()
