# libvips for the Windows build of tonemill-fit: the prebuilt DLL and the
# headers it was built with, as two npm packages whose versions and
# integrity are pinned in cmake/windows-libvips/package-lock.json. `npm ci`
# installs them into the build folder when CMake configures it; nothing else
# is downloaded, and nothing of them is kept in the source tree.
#
#   @img/sharp-libvips-win32-x64  lib/libvips-42.dll (libvips and every library
#                                 it decodes with, in one DLL), the Windows
#                                 glibconfig.h, versions.json
#   @img/sharp-libvips-dev        include/ (vips, glib-2.0, ...)
#
# mingw's linker links the DLL itself, so no import library is needed.
#
# Included from decoder/CMakeLists.txt. Sets VIPS_FOUND and, when found,
# tonemill_vips to the imported target tonemill_windows_libvips; without npm or
# with -DTONEMILL_WINDOWS_FIT=OFF it says what it leaves out and sets
# VIPS_FOUND to OFF, and the build makes tonemill.exe and tonemill-preview.exe.
# tonemill_windows_fit(TARGET), for programs/CMakeLists.txt, does the rest for
# tonemill-fit.exe: the UTF-8 manifest, the DLL beside it, the licences.

option(TONEMILL_WINDOWS_FIT "Build tonemill-fit.exe against libvips' Windows DLL, installed with npm ci" ON)

set(VIPS_FOUND OFF)
set(tonemill_windows_libvips_dir ${PROJECT_BINARY_DIR}/windows-libvips)
set(tonemill_windows_libvips_win32 ${tonemill_windows_libvips_dir}/node_modules/@img/sharp-libvips-win32-x64)
set(tonemill_windows_libvips_dev ${tonemill_windows_libvips_dir}/node_modules/@img/sharp-libvips-dev)
set(tonemill_windows_libvips_dll ${tonemill_windows_libvips_win32}/lib/libvips-42.dll)

if(NOT TONEMILL_WINDOWS_FIT)
  message(STATUS "tonemill-fit.exe is left out (TONEMILL_WINDOWS_FIT is OFF): the zip holds tonemill.exe and tonemill-preview.exe")
  return()
endif()
include(${PROJECT_SOURCE_DIR}/cmake/npm_libvips.cmake)
tonemill_npm_ci(windows-libvips ${tonemill_windows_libvips_dll} npm_ok)
if(NOT npm_ok)
  message(STATUS "tonemill-fit.exe, which needs libvips' Windows DLL from npm, is left out; "
                 "the zip holds tonemill.exe and tonemill-preview.exe")
  return()
endif()

# The DLL is delay-loaded: Windows loads it at the first call into it, not
# when the program starts, so the decoder loads it first itself and says why
# when it can't (a Windows that lacks what the DLL imports: Wine 8 has no
# ProcessPrng). The delay-load import library is made here from the DLL's
# export table, with the functions only: an export outside the DLL's code is
# data, which a delay-loaded import can't be, so a use of one fails to link.
function(tonemill_delay_import_library dll library)
  get_filename_component(dll_name ${dll} NAME)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${dll} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -h ${dll} OUTPUT_VARIABLE sections)
  if(NOT status EQUAL 0 OR NOT headers MATCHES "\nImageBase[ \t]+([0-9a-fA-F]+)")
    message(FATAL_ERROR "${CMAKE_OBJDUMP} could not read ${dll}")
  endif()
  set(image_base ${CMAKE_MATCH_1})
  if(NOT sections MATCHES "\\.text +([0-9a-fA-F]+) +([0-9a-fA-F]+)")
    message(FATAL_ERROR "${dll} has no .text section")
  endif()
  math(EXPR code_start "0x${CMAKE_MATCH_2} - 0x${image_base}")
  math(EXPR code_end "${code_start} + 0x${CMAKE_MATCH_1}")
  # "[   N] +base[   M] RVA Export RVA": where export N lies.
  string(REGEX MATCHALL "\\[ *[0-9]+\\] \\+base\\[ *[0-9]+\\] +[0-9a-fA-F]+ Export RVA" addresses "${headers}")
  foreach(line IN LISTS addresses)
    string(REGEX MATCH "^\\[ *([0-9]+)\\] \\+base\\[ *[0-9]+\\] +([0-9a-fA-F]+)" line "${line}")
    set(rva_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endforeach()
  # "[   N] NAME" under the name table: export N's name.
  string(FIND "${headers}" "[Ordinal/Name Pointer] Table" names_at)
  string(SUBSTRING "${headers}" ${names_at} -1 names)
  string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [A-Za-z0-9_@?$]+" names "${names}")
  set(def "LIBRARY ${dll_name}\nEXPORTS\n")
  foreach(line IN LISTS names)
    string(REGEX MATCH "\\[ *([0-9]+)\\] (.+)$" line "${line}")
    set(name ${CMAKE_MATCH_2})
    math(EXPR rva "0x${rva_${CMAKE_MATCH_1}}")
    if(rva GREATER_EQUAL code_start AND rva LESS code_end)
      string(APPEND def "  ${name}\n")
    endif()
  endforeach()
  list(LENGTH names count)
  if(count EQUAL 0)
    message(FATAL_ERROR "no exports found in ${dll}")
  endif()
  get_filename_component(folder ${library} DIRECTORY)
  file(WRITE ${folder}/${dll_name}.def "${def}")
  execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${folder}/${dll_name}.def --dllname ${dll_name}
                          --output-delaylib ${library}
                  RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CMAKE_DLLTOOL} could not make ${library}:\n${errors}")
  endif()
endfunction()
set(tonemill_windows_libvips_delaylib ${tonemill_windows_libvips_dir}/libvips-delay.a)
tonemill_delay_import_library(${tonemill_windows_libvips_dll} ${tonemill_windows_libvips_delaylib})
get_filename_component(tonemill_windows_libvips_dll_name ${tonemill_windows_libvips_dll} NAME)

add_library(tonemill_windows_libvips SHARED IMPORTED GLOBAL)
set_target_properties(tonemill_windows_libvips PROPERTIES
  IMPORTED_LOCATION ${tonemill_windows_libvips_dll}
  IMPORTED_IMPLIB ${tonemill_windows_libvips_delaylib}
  INTERFACE_COMPILE_DEFINITIONS "TONEMILL_DELAY_LOADED_DLL=\"${tonemill_windows_libvips_dll_name}\""
  INTERFACE_INCLUDE_DIRECTORIES
    "${tonemill_windows_libvips_dev}/include;${tonemill_windows_libvips_dev}/include/glib-2.0;${tonemill_windows_libvips_win32}/lib/glib-2.0/include")
set(tonemill_vips tonemill_windows_libvips)
set(VIPS_FOUND ON)
file(READ ${tonemill_windows_libvips_win32}/versions.json tonemill_windows_libvips_versions)
string(JSON tonemill_windows_libvips_version GET "${tonemill_windows_libvips_versions}" vips)
message(STATUS "libvips ${tonemill_windows_libvips_version} for Windows: ${tonemill_windows_libvips_dll}")

# What tonemill-fit.exe needs besides its code: the manifest that makes the
# process's code page UTF-8 (so argv and every file name are UTF-8, as the
# decoder and libvips take them), the DLL beside it in the build folder and in
# the zip, and the licences of all that the DLL holds.
function(tonemill_windows_fit target)
  # Called from another folder's scope: the paths again, from the target.
  get_target_property(tonemill_windows_libvips_dll tonemill_windows_libvips IMPORTED_LOCATION)
  get_filename_component(tonemill_windows_libvips_win32 ${tonemill_windows_libvips_dll} DIRECTORY)
  get_filename_component(tonemill_windows_libvips_win32 ${tonemill_windows_libvips_win32} DIRECTORY)
  file(READ ${tonemill_windows_libvips_win32}/versions.json tonemill_windows_libvips_versions)
  string(JSON tonemill_windows_libvips_version GET "${tonemill_windows_libvips_versions}" vips)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/programs/windows/utf8_code_page.rc)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${tonemill_windows_libvips_dll} $<TARGET_FILE_DIR:${target}>)
  install(FILES ${tonemill_windows_libvips_dll} DESTINATION ${tonemill_program_dir})

  # licences/: the note naming each component, the package's licence table
  # and versions.json, and the texts of the LGPL (libvips is LGPL-2.1 or
  # later; the DLL's LGPL parts are used under version 3, which builds on the
  # GPL's version 3).
  set(notes ${PROJECT_BINARY_DIR}/licences)
  file(MAKE_DIRECTORY ${notes})
  tonemill_npm_libvips_components(${tonemill_windows_libvips_win32})
  set(component_lines "${tonemill_npm_libvips_components}")
  configure_file(${PROJECT_SOURCE_DIR}/programs/windows/THIRD-PARTY.txt.in ${notes}/THIRD-PARTY.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${notes}/THIRD-PARTY.txt DESTINATION licences)
  tonemill_npm_libvips_notices(${tonemill_windows_libvips_win32} licences libvips-dll)
  foreach(text LGPL-2.1 LGPL-3 GPL-3)
    if(EXISTS /usr/share/common-licenses/${text})
      install(FILES /usr/share/common-licenses/${text} DESTINATION licences RENAME ${text}.txt)
    else()
      message(WARNING "/usr/share/common-licenses/${text} (Debian's base-files) is missing: licences/${text}.txt is left out of the zip")
    endif()
  endforeach()
  if(EXISTS /usr/share/common-licenses/Apache-2.0)
    install(FILES /usr/share/common-licenses/Apache-2.0 DESTINATION licences RENAME Apache-2.0.txt)
  endif()
endfunction()
