# cmake -DSOURCE_DIR=<root> -DFOLDER=<folder> -DALLOW=<a,b> -DALLOW_FILES=<x,y> -P check_includes.cmake
#
# Fails when a header or source in FOLDER includes a project header outside
# FOLDER, the ALLOW folders and the ALLOW_FILES. Project headers are named from
# the root (framework/base/plugin.h, effect/voices/pitch_voice.h; a header
# directly in effect/ belongs to effect); a relative path could reach any folder,
# so only a plain file name of FOLDER itself is accepted besides.
cmake_minimum_required(VERSION 3.20)

string(REPLACE "," ";" allow "${ALLOW}")
list(APPEND allow "${FOLDER}")
string(REPLACE "," ";" allowFiles "${ALLOW_FILES}")

file(GLOB files ${SOURCE_DIR}/${FOLDER}/*.h ${SOURCE_DIR}/${FOLDER}/*.cpp)
set(wrong "")
foreach(file IN LISTS files)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]*)[>\"].*" "\\1;\\2" parts "${line}")
    list(GET parts 0 delimiter)
    list(GET parts 1 header)
    set(owner "")
    if(header MATCHES "^(framework/[^/]+|effect/[^/]+)/")
      set(owner "${CMAKE_MATCH_1}")
    elseif(header MATCHES "^(effect|tests|tools|bench)/")
      set(owner "${CMAKE_MATCH_1}")
    elseif(delimiter STREQUAL "<")
      continue()  # a system or library header
    elseif(NOT header MATCHES "/" AND EXISTS ${SOURCE_DIR}/${FOLDER}/${header})
      continue()  # a neighbour in the same folder
    else()
      set(owner "?")
    endif()
    if(NOT owner IN_LIST allow AND NOT header IN_LIST allowFiles)
      file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
      list(APPEND wrong "${shown}: ${header}")
    endif()
  endforeach()
endforeach()

if(wrong)
  list(JOIN wrong "\n  " shownWrong)
  list(JOIN allow ", " shownAllow)
  message(FATAL_ERROR "${FOLDER}/ may include headers of ${shownAllow} ${ALLOW_FILES} only; wrong-way includes:\n  ${shownWrong}")
endif()
