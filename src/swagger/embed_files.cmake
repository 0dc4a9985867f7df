# Turns files into byte arrays in one generated C++ source.
#   cmake -DOUTPUT=<file.cpp> -DFUNCTION=<name> -DFILES=<path;...> -DNAMES=<name;...> -P embed_files.cmake
# Every byte is written as a \x escape inside adjacent string literals, which
# the compiler reads far faster than a list of integers.
cmake_minimum_required(VERSION 3.25)

list(LENGTH FILES count)
list(LENGTH NAMES name_count)
if(NOT count EQUAL name_count)
  message(FATAL_ERROR "embed_files: ${count} files but ${name_count} names")
endif()

set(dots "................................................................")  # 32 bytes per line
set(body "")
set(table "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET FILES ${i} path)
  list(GET NAMES ${i} name)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "(${dots})" "\\1\"\n    \"" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" hex "${hex}")
  string(APPEND body "// ${name}\nconstexpr char kFile${i}[] =\n    \"${hex}\";\n\n")
  string(APPEND table "    EmbeddedFile{\"${name}\", std::string_view(kFile${i}, ${size})},\n")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated at build time from files outside the repository; do not edit.
#include \"swagger/embedded_file.hpp\"

namespace dbpg::swagger {

namespace {

${body}constexpr EmbeddedFile kFiles[] = {
${table}};

}  // namespace

std::span<const EmbeddedFile> ${FUNCTION}() { return kFiles; }

}  // namespace dbpg::swagger
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
