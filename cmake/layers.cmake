# The layers of src/: each library has a layer, and a library links only libraries of lower
# layers. tess_check_layers() stops the configure step on a link that breaks this, and on a
# library that has no layer yet; tess_check_view_includes() stops the configure step, and the
# build, on a view that includes an engine header outside the engine's facade.
# docs/DEVELOPING.md draws the same map.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)  # the policies of the build, for the script run below
endif()

set(TESS_LAYER_zt 0)
set(TESS_LAYER_netenginer 1)
set(TESS_LAYER_dorovor 2)
set(TESS_LAYER_platform_os 2)
set(TESS_LAYER_platform_sqlite 2)
set(TESS_LAYER_platform_archive 2)
set(TESS_LAYER_platform_image 2)
set(TESS_LAYER_platform_inet 2)
set(TESS_LAYER_platform_tcp 2)
set(TESS_LAYER_store 3)
set(TESS_LAYER_platform_toolkit 3)
set(TESS_LAYER_webengine_transport 3)
set(TESS_LAYER_catalogue 4)
set(TESS_LAYER_imaging 4)
set(TESS_LAYER_webengine 4)
set(TESS_LAYER_chat 4)
set(TESS_LAYER_platform_ui 4)
set(TESS_LAYER_views 5)
set(TESS_LAYER_shell 6)

function(tess_check_layers)
  get_property(libs GLOBAL PROPERTY TESS_LIBRARIES)
  set(faults "")
  foreach(lib IN LISTS libs)
    if(NOT DEFINED TESS_LAYER_${lib})
      list(APPEND faults "${lib} has no layer in cmake/layers.cmake")
      continue()
    endif()
    tess_linked(${lib} deps)
    foreach(dep IN LISTS deps)
      if(NOT DEFINED TESS_LAYER_${dep})
        continue()
      endif()
      if(NOT TESS_LAYER_${dep} LESS TESS_LAYER_${lib})
        list(APPEND faults "${lib} (layer ${TESS_LAYER_${lib}}) links ${dep} (layer ${TESS_LAYER_${dep}})")
      endif()
    endforeach()
  endforeach()
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "A library links one that its layer may not use:\n  ${text}")
  endif()
endfunction()

# The engine's facade: the only webengine headers a view may include. The facade itself
# (qorNetEnginer; its bridge with the owner qorrobot and the one-second tick; the task registry
# qorBinder) and the records and codes it hands over. Entry files, certificates and the rest of
# the engine stay behind it.
set(TESS_ENGINE_FACADE
  qor_net_enginer.h
  qor_net_enginer_ex.h
  task_registry.h
  engine_codes.h
  engine_events.h
  work_order.h
  task_record.h
  site_description.h
  webjob_records.h
  search_counters.h
  download_failure.h)

# The includes of src/views that reach the engine outside its facade, as "<file> includes
# <header>" lines in `out`. Plain file reads, so it runs in script mode too.
function(tess_view_include_faults source_dir out)
  file(GLOB_RECURSE files ${source_dir}/src/views/*.h ${source_dir}/src/views/*.cc)
  set(faults "")
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]webengine/")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "webengine/[^\">]+" header "${line}")
      string(REGEX REPLACE "^webengine/" "" name "${header}")
      if(NOT name IN_LIST TESS_ENGINE_FACADE)
        file(RELATIVE_PATH shown ${source_dir} ${file})
        list(APPEND faults "${shown} includes ${header}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()

function(tess_check_view_includes source_dir)
  tess_view_include_faults(${source_dir} faults)
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "A view includes an engine header outside the engine's facade "
      "(TESS_ENGINE_FACADE in cmake/layers.cmake):\n  ${text}")
  endif()
endfunction()

# Checks the views' includes at configure time and again in every build in which a view file
# changed: the check runs before the views library is compiled.
function(tess_check_view_includes_in_build)
  tess_check_view_includes(${PROJECT_SOURCE_DIR})
  if(NOT TARGET views)
    return()
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/views/*.h ${PROJECT_SOURCE_DIR}/src/views/*.cc)
  set(stamp ${CMAKE_BINARY_DIR}/view_includes.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DTESS_CHECK_VIEWS_IN=${PROJECT_SOURCE_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/layers.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/layers.cmake
    COMMENT "Checking the views' engine includes")
  add_custom_target(view_includes ALL DEPENDS ${stamp})
  add_dependencies(views view_includes)
endfunction()

# cmake -DTESS_CHECK_VIEWS_IN=<source folder> -P cmake/layers.cmake
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED TESS_CHECK_VIEWS_IN)
  tess_check_view_includes(${TESS_CHECK_VIEWS_IN})
endif()
