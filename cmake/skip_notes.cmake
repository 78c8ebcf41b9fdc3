# Why a skipped test did not run, in ctest's summary. A test that skips
# itself prints "skipped: REASON" and writes REASON to the file its
# TONEMILL_SKIP_NOTE names; after the tests ctest runs this script, which
# prints each reason once with the tests it kept from running. ctest clears
# the folder before the tests (the build folder's CTestCustom.cmake).
#
# Included by CMakeLists.txt: tonemill_skip_note(TEST) gives TEST its
# TONEMILL_SKIP_NOTE; tonemill_skipped_test(TEST REASON) adds a test that
# can't run in this build, skipped with that reason.
#
# As a script: cmake -DNOTES=FOLDER -P skip_notes.cmake prints the reasons;
# cmake -DNOTE=FILE -DREASON=TEXT -P skip_notes.cmake skips one test.
if(CMAKE_SCRIPT_MODE_FILE)
  if(DEFINED REASON)
    message("skipped: ${REASON}")
    file(WRITE "${NOTE}" "${REASON}")
    return()
  endif()
  file(GLOB notes "${NOTES}/*.txt")
  if(NOT notes)
    return()
  endif()
  list(SORT notes)
  set(reasons "")
  foreach(note IN LISTS notes)
    get_filename_component(name "${note}" NAME_WLE)
    file(READ "${note}" reason)
    string(STRIP "${reason}" reason)
    string(MD5 key "${reason}")
    if(NOT DEFINED names_${key})
      list(APPEND reasons ${key})
      set(reason_${key} "${reason}")
    endif()
    list(APPEND names_${key} "${name}")
  endforeach()
  # On standard output, which ctest shows (message() writes to standard error).
  set(text "Why the skipped tests did not run:")
  foreach(key IN LISTS reasons)
    list(JOIN names_${key} ", " names)
    string(APPEND text "\n  ${names}: ${reason_${key}}")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${text}")
  return()
endif()

set(tonemill_skip_notes ${PROJECT_BINARY_DIR}/Testing/skipped)
set(tonemill_skip_script ${CMAKE_CURRENT_LIST_FILE})
function(tonemill_skip_note name)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT TONEMILL_SKIP_NOTE=${tonemill_skip_notes}/${name}.txt)
endfunction()
function(tonemill_skipped_test name reason)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -DNOTE=${tonemill_skip_notes}/${name}.txt -DREASON=${reason}
                                -P ${tonemill_skip_script})
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
endfunction()
if(BUILD_TESTING)
  file(WRITE ${PROJECT_BINARY_DIR}/CTestCustom.cmake
    "set(CTEST_CUSTOM_PRE_TEST \"\\\"${CMAKE_COMMAND}\\\" -E rm -rf \\\"${tonemill_skip_notes}\\\"\")\n"
    "set(CTEST_CUSTOM_POST_TEST \"\\\"${CMAKE_COMMAND}\\\" \\\"-DNOTES=${tonemill_skip_notes}\\\" -P \\\"${tonemill_skip_script}\\\"\")\n")
endif()
