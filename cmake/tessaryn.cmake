# Helpers that keep every folder's build file to a few lines.

# tess_library(<name> [DEPS <targets>...] [EXCLUDE <files>...])
# One static library from the .cc files of the calling folder; include paths start at src/,
# so a header is included as "netenginer/zt/thread.h". Its layer is in cmake/layers.cmake.
set_property(GLOBAL PROPERTY TESS_LIBRARIES "")
function(tess_library name)
  cmake_parse_arguments(T "" "" "DEPS;SOURCES;EXCLUDE" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY TESS_LIBRARIES ${name})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(x IN LISTS T_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  list(APPEND srcs ${T_SOURCES})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${T_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${T_DEPS} Threads::Threads)
  endif()
endfunction()

# tess_test(<name> SOURCES <files>... [DEPS <targets>...] [THREADED])
# A GoogleTest program registered with CTest as one test of that name: its cases run in one
# process, one after another, as they do when the program is started by hand. THREADED tests
# also run in the ThreadSanitizer build (label "threaded"); in that build the others are
# skipped. Its main is tests/support's (tess_qt_test_main when DEPS names it), which resets the
# process-wide hooks after each test.
set_property(GLOBAL PROPERTY TESS_THREADED_TESTS "")
set_property(GLOBAL PROPERTY TESS_TESTS "")
function(tess_test name)
  cmake_parse_arguments(T "THREADED" "" "SOURCES;DEPS" ${ARGN})
  if(TESS_ONLY_THREADED AND NOT T_THREADED)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  set(main tess_test_main)
  if("tess_qt_test_main" IN_LIST T_DEPS)
    set(main "")
  endif()
  target_link_libraries(${name} PRIVATE ${T_DEPS} ${main} tess_test_support GTest::gtest GTest::gmock)
  set_property(GLOBAL APPEND PROPERTY TESS_TESTS ${name})
  set(labels unit)
  if(T_THREADED)
    set(labels threaded)
    set_property(GLOBAL APPEND PROPERTY TESS_THREADED_TESTS ${name})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 900)
endfunction()

# tess_share_test_pch()
# With TESS_PCH, every test program uses the precompiled headers of tess_test_main. They are
# used only where a program is compiled as they were: each one compiles position-independent
# code (as the Qt libraries ask of some of them, and tess_test_main does), not executable-only
# code.
function(tess_share_test_pch)
  if(NOT TESS_PCH)
    return()
  endif()
  get_property(tests GLOBAL PROPERTY TESS_TESTS)
  foreach(test IN LISTS tests)
    target_compile_options(${test} PRIVATE -fPIC)
    target_precompile_headers(${test} REUSE_FROM tess_test_main)
  endforeach()
endfunction()

# tess_linked(<target> <out>)
# What <target> links itself (an interface library: what it passes on), empty for none.
function(tess_linked target out)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(deps ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(deps ${target} LINK_LIBRARIES)
  endif()
  if(NOT deps)
    set(deps "")
  endif()
  set(${out} "${deps}" PARENT_SCOPE)
endfunction()

# tess_link_test_hooks()
# Links tests/support/hooks' part of each library a test program links, directly or through
# other libraries, into that program, so that every hook it can reach is reset after each test.
function(tess_link_test_hooks)
  get_property(tests GLOBAL PROPERTY TESS_TESTS)
  foreach(test IN LISTS tests)
    get_target_property(todo ${test} LINK_LIBRARIES)
    set(seen "")
    while(todo)
      list(POP_FRONT todo lib)
      if(NOT TARGET ${lib} OR lib IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${lib})
      get_target_property(imported ${lib} IMPORTED)
      if(imported)
        continue()
      endif()
      if(TARGET tess_hooks_${lib})
        target_link_libraries(${test} PRIVATE tess_hooks_${lib})
      endif()
      tess_linked(${lib} deps)
      list(APPEND todo ${deps})
    endwhile()
  endforeach()
endfunction()

# tess_fuzz(<name> SOURCE <file> CORPUS <dir> [DEPS <targets>...])
# A libFuzzer target, built only with TESS_FUZZ (clang); CTest runs it for a bounded time
# over its seed corpus.
function(tess_fuzz name)
  cmake_parse_arguments(T "" "SOURCE;CORPUS" "DEPS" ${ARGN})
  if(NOT TESS_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCE})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${T_DEPS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${name}>' -max_total_time=${TESS_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 '${work}' '${T_CORPUS}'")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  set_property(GLOBAL APPEND PROPERTY TESS_FUZZ_TARGETS ${name})
endfunction()

# tess_cover_fuzzed_libraries()
# Coverage for the fuzzers: every library of ours that a fuzz target links, directly or through
# other libraries, is compiled with the fuzzer's instrumentation, so that the fuzzers see the
# readers' branches and not only their own. The same libraries serve the test programs, which
# run the instrumentation's empty callbacks.
function(tess_cover_fuzzed_libraries)
  get_property(fuzzers GLOBAL PROPERTY TESS_FUZZ_TARGETS)
  get_property(ours GLOBAL PROPERTY TESS_LIBRARIES)
  set(todo "")
  foreach(fuzzer IN LISTS fuzzers)
    tess_linked(${fuzzer} deps)
    list(APPEND todo ${deps})
  endforeach()
  set(seen "")
  while(todo)
    list(POP_FRONT todo lib)
    if(NOT lib IN_LIST ours OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(type ${lib} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    tess_linked(${lib} deps)
    list(APPEND todo ${deps})
  endwhile()
endfunction()

# tess_bench(<name> SOURCES <files>... [DEPS <targets>...])
function(tess_bench name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} benchmark::benchmark)
endfunction()

# tess_certificates(<target> <folder> <certificates>...)
# Certificates written in UTF-8 put into <folder> as UTF-16LE, each with its own copy of the
# generic site module under its own base name, since the engine loads the module that lies
# beside a certificate.
function(tess_certificates target folder)
  set(made)
  foreach(cert IN LISTS ARGN)
    get_filename_component(base ${cert} NAME_WE)
    add_custom_command(
      OUTPUT ${folder}/${base}.xml ${folder}/${base}.so
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND iconv -f UTF-8 -t UTF-16LE ${cert} -o ${folder}/${base}.xml
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tess_generic_site> ${folder}/${base}.so
      DEPENDS ${cert} tess_generic_site
      COMMENT "Certificate ${base} into ${folder}")
    list(APPEND made ${folder}/${base}.xml ${folder}/${base}.so)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${made})
endfunction()

# The certificates of the test sites (tests/support/certificates), which never ship.
set(TESS_TEST_CERTIFICATE_DIR ${CMAKE_BINARY_DIR}/test-certificates)
