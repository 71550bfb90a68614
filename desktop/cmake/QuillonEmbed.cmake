# quillon_embed_file(<input> <output.cpp> <symbol>) writes a C++ source that
# defines `std::string_view quillon::embedded::<symbol>()` holding the bytes
# of <input>. Runs at configure time; the input is a configure dependency so
# an edit is picked up by the next build.
function(quillon_embed_file input output symbol)
  file(READ ${input} content HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
  string(LENGTH "${content}" hex_length)
  math(EXPR length "${hex_length} / 2")
  file(WRITE ${output}.tmp
    "// Generated from ${input}; do not edit.\n"
    "#include <string_view>\n"
    "namespace quillon::embedded {\n"
    "namespace { constexpr char kBytes[] = {${bytes} '\\0'}; }\n"
    "std::string_view ${symbol}() { return {kBytes, ${length}}; }\n"
    "}  // namespace quillon::embedded\n")
  file(COPY_FILE ${output}.tmp ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.tmp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()
