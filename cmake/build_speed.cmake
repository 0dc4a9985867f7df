# What a build costs. Most of a compile step here is spent reading Asio, Beast,
# JSON, URL, {fmt} and GoogleTest, instantiating the same Asio templates again
# in every file and, in the release build, optimising those instantiations. So:
#  - the files of a target are compiled several at a time (unity batches), so a
#    batch instantiates and optimises the shared templates once; a batch names
#    its files by paths relative to itself, so that a clone in another folder
#    still hits the compiler cache (CMake's own batches name them by absolute
#    paths);
#  - the test builds, which are rebuilt edit after edit, take batches of eight
#    files and read the third-party headers from one precompiled header (one
#    for the service's code, one for the tests), built once per configuration;
#  - the release build, built once per clone (scripts/run.sh, the package),
#    compiles each target as one batch and without a precompiled header: at
#    -O3 optimising is most of a step, and loading the header costs as much
#    as reading the few headers a step uses;
#  - the fastest linker installed links.
# DBPG_UNITY_BATCH (a number of files, "target" or 0) and DBPG_PCH (ON/OFF)
# override the build type's choice; DBPG_UNITY_BATCH=0 with DBPG_PCH=OFF
# compiles file by file (for checking that every file includes what it uses).

set(DBPG_PCH "" CACHE STRING "Precompile the heavy third-party headers (ON/OFF; empty: by build type)")
set(DBPG_UNITY_BATCH "" CACHE STRING
    "Files per unity batch: a number, target (one batch per target) or 0 (a step per file); empty: by build type")
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(dbpg_pch OFF)
  set(dbpg_unity_batch target)
else()
  set(dbpg_pch ON)
  set(dbpg_unity_batch 8)
endif()
if(NOT DBPG_PCH STREQUAL "")
  set(dbpg_pch ${DBPG_PCH})
endif()
if(NOT DBPG_UNITY_BATCH STREQUAL "")
  set(dbpg_unity_batch ${DBPG_UNITY_BATCH})
endif()

# GCC uses a precompiled header only where every macro it saw is defined the
# same way. The library targets add these definitions to their users only, so
# every target gets all of them and every target can share one header.
add_compile_definitions(BOOST_CONTAINER_DYN_LINK BOOST_CONTAINER_NO_LIB BOOST_JSON_DYN_LINK BOOST_JSON_NO_LIB
                        BOOST_URL_DYN_LINK BOOST_URL_NO_LIB FMT_SHARED)

# A compiler cache hit needs the precompiled header's own rules (ccache's
# manual: the header's time stamps and __DATE__ do not matter here).
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CCACHE_PROGRAM})
endif()

foreach(linker mold lld)
  find_program(DBPG_LINKER_${linker} NAMES ld.${linker} ${linker})
  if(DBPG_LINKER_${linker})
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=${linker})
    check_cxx_source_compiles("int main() { return 0; }" DBPG_LINKS_WITH_${linker})
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(DBPG_LINKS_WITH_${linker})
      add_link_options(-fuse-ld=${linker})
      break()
    endif()
  endif()
endforeach()

set(dbpg_pch_headers
    <algorithm> <array> <atomic> <chrono> <cstdint> <cstdlib> <cstring> <deque> <exception> <expected>
    <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream>
    <stdexcept> <string> <string_view> <thread> <tuple> <unordered_map> <utility> <variant> <vector>
    <boost/asio.hpp> <boost/asio/experimental/awaitable_operators.hpp> <boost/asio/experimental/channel.hpp>
    <boost/asio/experimental/concurrent_channel.hpp> <boost/asio/experimental/parallel_group.hpp>
    <boost/beast/core.hpp> <boost/beast/http.hpp> <boost/json.hpp> <boost/url.hpp> <fmt/format.h> <libpq-fe.h>)

# The targets whose precompiled headers the others reuse: dbpg_pch for the
# service's code and dbpg_test_pch (the same and GoogleTest) for the tests.
function(dbpg_pch_owner target)
  cmake_parse_arguments(ARG "" "" "HEADERS;LINK" ${ARGN})
  set(src ${PROJECT_BINARY_DIR}/${target}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// The precompiled header's own compile step.\n")
  add_library(${target} STATIC ${src})
  dbpg_warnings(${target})
  target_link_libraries(${target} PRIVATE Boost::headers PostgreSQL::PostgreSQL fmt::fmt ${ARG_LINK})
  target_precompile_headers(${target} PRIVATE ${dbpg_pch_headers} ${ARG_HEADERS})
endfunction()

# Applied to every target of ours: the shared precompiled header and batches.
function(dbpg_build_speed target)
  cmake_parse_arguments(ARG "TEST" "" "" ${ARGN})
  if(dbpg_pch)
    if(ARG_TEST)
      if(NOT TARGET dbpg_test_pch)
        dbpg_pch_owner(dbpg_test_pch HEADERS <gtest/gtest.h> <gmock/gmock.h> LINK GTest::gtest GTest::gmock)
      endif()
      target_precompile_headers(${target} REUSE_FROM dbpg_test_pch)
    else()
      if(NOT TARGET dbpg_pch)
        dbpg_pch_owner(dbpg_pch)
      endif()
      target_precompile_headers(${target} REUSE_FROM dbpg_pch)
    endif()
  endif()
  if(NOT "${dbpg_unity_batch}" STREQUAL "0")
    # Once the whole tree is read: a folder may still change the sources.
    # (A deferred call reads its arguments when it runs: the name goes in now.)
    cmake_language(EVAL CODE
                   "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL dbpg_unity_batches [[${target}]])")
  endif()
endfunction()

# Replaces the target's C++ sources by batches of dbpg_unity_batch files each
# (all of them for "target"), in the order the target lists them. A batch file
# is rewritten only when its list changes; an edit to one file rebuilds its
# batch only.
function(dbpg_unity_batches target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(batch_dir ${binary_dir}/${target}.batches)
  set(batch "")
  set(index 0)
  set(count 0)
  set(batches "")
  foreach(source ${sources} "")
    if(source MATCHES "\\.cpp$")
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
      get_source_file_property(skip ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
      get_source_file_property(generated ${path} TARGET_DIRECTORY ${target} GENERATED)
      # A file with settings of its own (definitions, include folders, flags)
      # keeps its own compile step, without the shared header: in a batch its
      # settings would not apply, and the header was made without them.
      foreach(own COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
        get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${own})
        if(value)
          set(skip ON)
          set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endforeach()
      if(NOT skip AND NOT generated)
        file(RELATIVE_PATH relative ${batch_dir} ${path})
        string(APPEND batch "#include \"${relative}\"\n")
        set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
        math(EXPR count "${count} + 1")
      endif()
    endif()
    if(count GREATER 0 AND ("${count}" EQUAL "${dbpg_unity_batch}" OR source STREQUAL ""))
      set(file ${batch_dir}/batch_${index}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT "// Generated: one compile step for these files.\n${batch}")
      list(APPEND batches ${file})
      math(EXPR index "${index} + 1")
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  target_sources(${target} PRIVATE ${batches})
  # A batch includes its files, so GCC takes them for headers and warns of
  # every coroutine frame or lambda that uses a type of the file's own.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
