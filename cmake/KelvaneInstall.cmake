# `cmake --install` puts every part where hosts look under any prefix
# (/usr/local on a desktop, /usr in the Debian packages): lib/vst/kelvane.so,
# lib/lv2/kelvane.lv2/, bin/kelvane-render and its man page. The library
# folders are a literal lib/: the distribution's (lib/x86_64-linux-gnu under
# /usr) is one no host searches. Each part's rule stands beside its target.

# Everything an install copies, for builds that make only what is installed
# (the main job, tools/package.sh).
add_custom_target(kelvane_installable)
add_dependencies(kelvane_installable kelvane kelvane_lv2_bundle kelvane-render)

# An install from a tree where a part is not built stops before it copies
# anything: a half-installed bundle is an empty folder that LV2 hosts complain
# about on every scan. Included before any install rule, so that this runs first.
set(kelvane_built_parts "")
foreach(part IN ITEMS
    $<TARGET_FILE:kelvane>
    $<TARGET_FILE:kelvane_lv2>
    $<TARGET_FILE_DIR:kelvane_lv2>/manifest.ttl
    $<TARGET_FILE_DIR:kelvane_lv2>/kelvane.ttl
    $<TARGET_FILE:kelvane-render>)
  string(APPEND kelvane_built_parts " \"${part}\"")
endforeach()
install(CODE "
  set(missing \"\")
  foreach(part IN ITEMS ${kelvane_built_parts})
    if(NOT EXISTS \"\${part}\")
      string(APPEND missing \"\\n  \${part}\")
    endif()
  endforeach()
  if(missing)
    message(FATAL_ERROR \"nothing installed: these parts are not built:\${missing}\\n\"
      \"build them first: cmake --build ${CMAKE_BINARY_DIR} --target kelvane_installable\")
  endif()")
