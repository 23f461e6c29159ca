# The framework's layers and the effect as libraries whose dependencies run one
# way. Each library's sources may include only headers of the folders it is
# allowed to see; a wrong-way include fails the build of that library.
#
# kelvane_layer(<target> <folder> SOURCES <files...> [ALLOW <folders...>] [ALLOW_FILES <headers...>])
#   folder, ALLOW: folders as named in include lines (framework/params, effect, ...)
function(kelvane_layer target folder)
  cmake_parse_arguments(arg "" "" "SOURCES;ALLOW;ALLOW_FILES" ${ARGN})
  add_library(${target} STATIC ${arg_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  kelvane_check_includes(${target}_includes ${folder} ALLOW ${arg_ALLOW} ALLOW_FILES ${arg_ALLOW_FILES})
  add_dependencies(${target} ${target}_includes)

  # Once built, the library's rule over every header its objects were built
  # from, as the compiler's dependency files list them.
  string(REPLACE ";" "," allow "${arg_ALLOW}")
  string(REPLACE ";" "," allowFiles "${arg_ALLOW_FILES}")
  set(depstamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.depfiles_checked)
  add_custom_command(OUTPUT ${depstamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DOBJECT_DIR=${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir -DFOLDER=${folder}
            -DALLOW=${allow} -DALLOW_FILES=${allowFiles} -P ${PROJECT_SOURCE_DIR}/cmake/check_depfiles.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${depstamp}
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/check_depfiles.cmake
    COMMENT "Checking what ${folder}/ was built from"
    VERBATIM)
  add_custom_target(${target}_depfiles ALL DEPENDS ${depstamp})
endfunction()

# kelvane_check_includes(<name> <folder> [ALLOW <folders...>] [ALLOW_FILES <headers...>])
#   The include check of one folder as the custom target <name>, for a library
#   whose sources sit in several folders, each with its own order.
function(kelvane_check_includes name folder)
  cmake_parse_arguments(arg "" "" "ALLOW;ALLOW_FILES" ${ARGN})
  file(GLOB checked CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  # Lists travel comma-separated: a semicolon would split the command line.
  string(REPLACE ";" "," allow "${arg_ALLOW}")
  string(REPLACE ";" "," allowFiles "${arg_ALLOW_FILES}")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DFOLDER=${folder}
            -DALLOW=${allow} -DALLOW_FILES=${allowFiles} -P ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${checked} ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    COMMENT "Checking the includes of ${folder}/"
    VERBATIM)
  add_custom_target(${name} DEPENDS ${stamp})
endfunction()
