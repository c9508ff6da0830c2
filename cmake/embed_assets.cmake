# cmake -DDIST=<dir> -DOUT=<dir> -DREAL=<0|1> -P embed_assets.cmake
# Writes web_assets_data.S, which pulls every file of DIST into the program
# with .incbin (no byte-array text to compile), and web_assets_data.cpp,
# the table of paths and content types over those bytes.
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
set(asm "  .section .rodata\n")
set(decls "")
set(rows "")
set(i 0)
foreach(rel IN LISTS files)
  set(sym "qov_web_asset_${i}")
  string(APPEND asm "  .global ${sym}_begin\n  .global ${sym}_end\n  .balign 16\n${sym}_begin:\n  .incbin \"${DIST}/${rel}\"\n${sym}_end:\n  .byte 0\n")
  string(APPEND decls "extern \"C\" const char ${sym}_begin[];\nextern \"C\" const char ${sym}_end[];\n")
  get_filename_component(ext ${rel} EXT)
  string(TOLOWER "${ext}" ext)
  set(type "application/octet-stream")
  if(ext MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(ext MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(ext MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(ext MATCHES "\\.svg$")
    set(type "image/svg+xml")
  elseif(ext MATCHES "\\.woff2$")
    set(type "font/woff2")
  elseif(ext MATCHES "\\.png$")
    set(type "image/png")
  elseif(ext MATCHES "\\.ico$")
    set(type "image/x-icon")
  elseif(ext MATCHES "\\.json$")
    set(type "application/json; charset=utf-8")
  endif()
  string(APPEND rows "    {\"/${rel}\", \"${type}\", std::string_view(${sym}_begin, static_cast<size_t>(${sym}_end - ${sym}_begin))},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND asm "  .section .note.GNU-stack,\"\",@progbits\n")
file(WRITE ${OUT}/web_assets_data.S.tmp "${asm}")
file(WRITE ${OUT}/web_assets_data.cpp.tmp
"// Generated from the interface build; do not edit.
#include <span>
#include \"runtime/webassets/web_assets.h\"

${decls}
namespace qov::webassets {

std::span<const WebAsset> generatedAssets() {
  static const WebAsset kAssets[] = {
${rows}  };
  return kAssets;
}

bool generatedFromInterfaceBuild() { return ${REAL}; }

}  // namespace qov::webassets
")
# Replace only when changed so that unchanged files do not rebuild.
foreach(f web_assets_data.S web_assets_data.cpp)
  file(COPY_FILE ${OUT}/${f}.tmp ${OUT}/${f} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUT}/${f}.tmp)
endforeach()
