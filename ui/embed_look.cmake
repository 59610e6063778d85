# Writes a C++ source that holds the given files as byte arrays, for
# ui/look_files.h. Run as: cmake -DOUTPUT=... -DSOURCE_DIR=... -DFILES=a,b -P
# A file from elsewhere (a pinned browser library) is given as name=path.
string(REPLACE "," ";" FILES "${FILES}")
set(body "// Made by ui/embed_look.cmake from ui/look; do not edit.\n")
string(APPEND body "#include \"ui/look_files.h\"\n\nnamespace vlm {\nnamespace {\n\n")
set(table "")
set(index 0)
foreach(name IN LISTS FILES)
  set(path ${SOURCE_DIR}/${name})
  if(name MATCHES "^([^=]+)=(.+)$")
    set(name ${CMAKE_MATCH_1})
    set(path ${CMAKE_MATCH_2})
  endif()
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "// ${name}\nconstexpr char kFile${index}[] = {${bytes}'\\0'};\n")
  string(APPEND table "    {\"${name}\", {kFile${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "\nconstexpr LookFile kFiles[] = {\n${table}};\n\n}  // namespace\n\n")
string(APPEND body "const LookFile* FindLookFile(std::string_view name) {\n"
  "  for (const LookFile& file : kFiles) {\n"
  "    if (file.name == name) return &file;\n"
  "  }\n"
  "  return nullptr;\n}\n\n}  // namespace vlm\n")
file(WRITE ${OUTPUT}.new "${body}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
