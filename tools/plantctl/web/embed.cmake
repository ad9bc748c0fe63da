# Writes the page's files into one C++ source, so that plantctl serves them from its own binary:
#   cmake -DOUT=<file.cpp> -DDIR=<this folder> -P embed.cmake
# Each file becomes a raw string literal; the delimiter is one no file holds (checked).
set(_files index.html:text/html app.js:text/javascript app.css:text/css)
set(_body "")
foreach(entry ${_files})
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 type)
  file(READ "${DIR}/${name}" content)
  string(FIND "${content}" ")plantweb\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name} holds the embedding delimiter")
  endif()
  string(APPEND _body "    {\"/${name}\", {\"${type}; charset=utf-8\", R\"plantweb(${content})plantweb\"}},\n")
endforeach()
file(WRITE "${OUT}.tmp" "// Made by tools/plantctl/web/embed.cmake from the files beside it; not to be edited.
#include <map>
#include \"web_view.hpp\"

namespace plantctl::web {

std::optional<Asset> asset(std::string_view path) {
    static const std::map<std::string_view, Asset> files = {
${_body}    };
    if (path == \"/\") path = \"/index.html\";
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
}

}  // namespace plantctl::web
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
