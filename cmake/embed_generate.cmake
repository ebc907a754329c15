# Writes OUTPUT: one byte array per file below ASSET_DIR and a table keyed by
# URL path ("/index.html", "/assets/app.js"). Run by the build, not by hand.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${ASSET_DIR} ${ASSET_DIR}/*)
list(SORT files)

set(body "// Generated from ${ASSET_DIR}; do not edit.\n#include \"embedded_files.hpp\"\n\nnamespace narrafon::embedded {\nnamespace {\n")
set(table "")
set(count 0)
foreach(rel ${files})
  file(READ ${ASSET_DIR}/${rel} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  if(size EQUAL 0)
    set(bytes "0")
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # Lines of 32 bytes keep the file readable (CMake regexes have no {n}).
    string(REPEAT "0x..," 32 line)
    string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
  endif()
  string(APPEND body "const unsigned char f${count}[] = {\n${bytes}\n};\n")
  string(REPLACE "\\" "\\\\" relc "${rel}")
  string(REPLACE "\"" "\\\"" relc "${relc}")
  string(APPEND table "    {\"/${relc}\", f${count}, ${size}},\n")
  math(EXPR count "${count} + 1")
endforeach()

string(APPEND body "}  // namespace\n\nconst File kFiles[] = {\n${table}    {nullptr, nullptr, 0},\n};\n\n}  // namespace narrafon::embedded\n")

file(WRITE ${OUTPUT} "${body}")
