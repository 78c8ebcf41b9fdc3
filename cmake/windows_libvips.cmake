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

add_library(tonemill_windows_libvips SHARED IMPORTED GLOBAL)
set_target_properties(tonemill_windows_libvips PROPERTIES
  IMPORTED_LOCATION ${tonemill_windows_libvips_dll}
  IMPORTED_IMPLIB ${tonemill_windows_libvips_dll}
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
