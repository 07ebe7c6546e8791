# The layering rule, checked from the dependency lists the folders give CMake:
# a folder may include its own headers and those of the folders it links,
# directly or through them, and nothing above. The engines are the exception:
# above them only the format registry (formats/) may include their headers,
# so everything else reaches a format through its description.

# Every qxv_ library the target links, directly or through others.
function(qxv_linked_libraries target out)
  set(seen)
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(type ${current} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${current} LINK_LIBRARIES)
    endif()
    foreach(link IN LISTS links)
      if(link MATCHES "^qxv_" AND TARGET ${link} AND NOT link IN_LIST seen)
        list(APPEND seen ${link})
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# qxv_check_layers(FOLDER=TARGET ...): writes the allowed folders of each
# source folder and adds the test that reads every include against them.
function(qxv_check_layers)
  set(map "")
  foreach(pair IN LISTS ARGN)
    string(REPLACE "=" ";" parts ${pair})
    list(GET parts 0 folder)
    list(GET parts 1 target)
    if(NOT TARGET ${target})
      continue()
    endif()
    qxv_linked_libraries(${target} linked)
    if(NOT folder MATCHES "^(engine_v[0-9]+|formats)$")
      list(FILTER linked EXCLUDE REGEX "^qxv_engine_v[0-9]+$")
    endif()
    set(allowed ${folder})
    foreach(library IN LISTS linked)
      string(REGEX REPLACE "^qxv_" "" below ${library})
      list(APPEND allowed ${below})
    endforeach()
    list(JOIN allowed "," allowed)
    string(APPEND map "${folder}:${allowed}\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/layers.txt "${map}")
  add_test(NAME include_layers
           COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DMAP=${PROJECT_BINARY_DIR}/layers.txt
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)
  set_tests_properties(include_layers PROPERTIES LABELS core)
endfunction()
