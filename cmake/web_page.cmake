# The page (web/): with -DTONEMILL_WEB=ON the native build also makes it with
# emscripten, as a build of its own in BUILD/web-build, and puts its plain
# files in BUILD/web and in BUILD/tonemill-page.zip (the target
# tonemill-page makes both). Installed as tonemill-page.html: in
# share/tonemill/ of the Debian package, beside the programs in the Windows
# zip. Without emscripten it says so and builds the rest.
option(TONEMILL_WEB "Build the page in web/ with emscripten (Debian packages emscripten and node-acorn)" OFF)

set(tonemill_page_dir ${PROJECT_BINARY_DIR}/web)
set(tonemill_page_built OFF)
if(TONEMILL_WEB)
  find_program(EMCMAKE emcmake)
  # The build machine's, in a cross build too.
  find_path(ACORN_MODULES acorn/package.json PATHS /usr/share/nodejs /usr/lib/nodejs NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
  if(NOT EMCMAKE OR NOT EXISTS "${EMCMAKE}")
    message(STATUS "emscripten (emcmake) not found: the page in web/ is left out")
  elseif(NOT ACORN_MODULES)
    message(STATUS "acorn for node (Debian's node-acorn) not found: the page in web/ is left out")
  else()
    include(ExternalProject)
    set(page_env ${CMAKE_COMMAND} -E env NODE_PATH=${ACORN_MODULES})
    ExternalProject_Add(tonemill_page
      SOURCE_DIR ${PROJECT_SOURCE_DIR}/web
      BINARY_DIR ${PROJECT_BINARY_DIR}/web-build
      CONFIGURE_COMMAND ${page_env} ${EMCMAKE} ${CMAKE_COMMAND} -S <SOURCE_DIR> -B <BINARY_DIR>
                        -DCMAKE_BUILD_TYPE=Release -DTONEMILL_PAGE_DIR=${tonemill_page_dir}
                        -DTONEMILL_PAGE_ZIP=${PROJECT_BINARY_DIR}/tonemill-page.zip
      # The outer make's job server doesn't reach this build: it runs its own jobs.
      BUILD_COMMAND ${page_env} MAKEFLAGS= ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel 4
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      BUILD_BYPRODUCTS ${tonemill_page_dir}/index.html ${PROJECT_BINARY_DIR}/tonemill-page.zip)
    set(tonemill_page_built ON)
    message(STATUS "The page is built with emscripten into ${tonemill_page_dir}")
    add_custom_target(tonemill-page DEPENDS tonemill_page)
    if(WIN32)
      set(page_destination ${tonemill_program_dir})
    else()
      set(page_destination ${CMAKE_INSTALL_DATADIR}/tonemill)
    endif()
    install(FILES ${tonemill_page_dir}/index.html DESTINATION ${page_destination} RENAME tonemill-page.html)
  endif()
endif()

# Its tests drive Debian's chromium through playwright-core (web/test, after
# "npm ci" there). Each is reported as skipped when something it needs is
# missing. The page's figures and screenshots (measure.test.mjs, 20 s, which
# judges only the page's weight) are a benchmark instead, out of the suite:
# "cmake --build BUILD --target run_page_measure".
# Not in a cross build, whose programs are not the build machine's.
if(BUILD_TESTING AND NOT CMAKE_CROSSCOMPILING)
  find_program(NODE_PROGRAM node)
  find_program(CHROMIUM_PROGRAM NAMES chromium chromium-browser)
  set(page_test_dir ${PROJECT_SOURCE_DIR}/web/test)
  set(page_tests loading conversion check crop inline measure dithers)
  foreach(name IN LISTS page_tests)
    set(test_name Page.${name})
    if(name STREQUAL "measure" AND (NOT tonemill_page_built OR NOT NODE_PROGRAM OR NOT CHROMIUM_PROGRAM))
      continue()
    endif()
    if(NOT tonemill_page_built)
      set(reason "the page was not built (configure with -DTONEMILL_WEB=ON and emscripten installed)")
    elseif(NOT NODE_PROGRAM)
      set(reason "node was not found")
    elseif(NOT CHROMIUM_PROGRAM)
      set(reason "chromium was not found")
    else()
      set(reason "")
    endif()
    if(reason)
      tonemill_skipped_test(${test_name} "${reason}")
      continue()
    endif()
    set(page_test_env
      TONEMILL_PAGE_DIR=${tonemill_page_dir}
      TONEMILL_PAGE_ZIP=${PROJECT_BINARY_DIR}/tonemill-page.zip
      CMAKE_COMMAND=${CMAKE_COMMAND}
      TONEMILL_TEST_OUT=${PROJECT_BINARY_DIR}/web-test
      CHROMIUM=${CHROMIUM_PROGRAM}
      TONEMILL_PROGRAM=$<TARGET_FILE:tonemill>
      TONEMILL_PREVIEW=$<TARGET_FILE:tonemill-preview>
      TONEMILL_SOURCE_DIR=${PROJECT_SOURCE_DIR})
    if(TARGET tonemill-fit)
      list(APPEND page_test_env TONEMILL_FIT=$<TARGET_FILE:tonemill-fit>)
    endif()
    if(name STREQUAL "measure")
      add_custom_target(run_page_measure
        COMMAND ${CMAKE_COMMAND} -E env ${page_test_env} ${NODE_PROGRAM} ${page_test_dir}/${name}.test.mjs
        WORKING_DIRECTORY ${page_test_dir}
        USES_TERMINAL VERBATIM)
      add_dependencies(run_page_measure tonemill_page tonemill tonemill-preview)
      if(TARGET tonemill-fit)
        add_dependencies(run_page_measure tonemill-fit)
      endif()
      continue()
    endif()
    # Run as a plain script, not under "node --test", so that its own exit
    # status (77 when it can't run) reaches CTest.
    add_test(NAME ${test_name} COMMAND ${NODE_PROGRAM} ${page_test_dir}/${name}.test.mjs
             WORKING_DIRECTORY ${page_test_dir})
    # A test that can't run (playwright-core not installed by npm ci, or
    # exiftool missing for the conversions) exits 77.
    set_tests_properties(${test_name} PROPERTIES ENVIRONMENT "${page_test_env}" SKIP_RETURN_CODE 77
                         TIMEOUT 300 RESOURCE_LOCK chromium)
    tonemill_skip_note(${test_name})
  endforeach()
endif()
