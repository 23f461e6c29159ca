# cmake -DSOURCE_DIR=<root> -DOBJECT_DIR=<dir> -DFOLDER=<folder> -DALLOW=<a,b> -DALLOW_FILES=<x,y> -P check_depfiles.cmake
#
# The include check of the sources sees only their own include lines; the
# compiler's dependency files (*.o.d, written beside each object) list every
# header an object was built from, also those pulled in through other
# headers. Fails when one of a library's objects depends on a project header
# outside FOLDER, the ALLOW folders and the ALLOW_FILES.
cmake_minimum_required(VERSION 3.20)

string(REPLACE "," ";" allow "${ALLOW}")
list(APPEND allow "${FOLDER}")
string(REPLACE "," ";" allowFiles "${ALLOW_FILES}")

file(GLOB_RECURSE depfiles ${OBJECT_DIR}/*.o.d)
if(NOT depfiles)
  message(WARNING "no dependency files in ${OBJECT_DIR}: the includes of ${FOLDER}/ are checked from the sources only")
  return()
endif()

set(wrong "")
foreach(depfile IN LISTS depfiles)
  file(READ ${depfile} text)
  string(REGEX REPLACE "\\\\\n" " " text "${text}")
  string(REGEX MATCHALL "${SOURCE_DIR}/[^ \t\n:]+" paths "${text}")
  list(REMOVE_DUPLICATES paths)
  foreach(path IN LISTS paths)
    file(RELATIVE_PATH header ${SOURCE_DIR} ${path})
    # Owners as the include check names them; anything below FOLDER is its own.
    if(header MATCHES "^${FOLDER}/")
      continue()
    elseif(header MATCHES "^(framework/[^/]+|effect/[^/]+)/")
      set(owner "${CMAKE_MATCH_1}")
    elseif(header MATCHES "^([^/]+)/")
      set(owner "${CMAKE_MATCH_1}")
    else()
      set(owner "${header}")
    endif()
    if(NOT owner IN_LIST allow AND NOT header IN_LIST allowFiles)
      file(RELATIVE_PATH object ${OBJECT_DIR} ${depfile})
      string(REGEX REPLACE "\\.o\\.d$" "" object "${object}")
      list(APPEND wrong "${object}: ${header}")
    endif()
  endforeach()
endforeach()

if(wrong)
  list(JOIN wrong "\n  " shownWrong)
  list(JOIN allow ", " shownAllow)
  message(FATAL_ERROR "${FOLDER}/ may depend on headers of ${shownAllow} ${ALLOW_FILES} only; "
                      "built from headers beyond them:\n  ${shownWrong}")
endif()
