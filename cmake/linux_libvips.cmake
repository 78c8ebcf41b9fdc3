# libvips for the Linux build of tonemill-fit: by default the system's
# (Debian's libvips-dev, through pkg-config, in decoder/CMakeLists.txt), which
# the package then depends on. With -DTONEMILL_NPM_LIBVIPS=ON, the prebuilt
# library of the npm package @img/sharp-libvips-linux-x64 instead (libvips
# and every library it decodes with, linked into libvips-cpp.so.VERSION,
# which needs only the C and C++ runtimes) with the headers of
# @img/sharp-libvips-dev, as the Windows build has them
# (cmake/npm_libvips.cmake): installed with npm ci when configuring, it
# starts in a third of the time of Debian's libvips and its 104 libraries
# (docs/performance.md). Linked by the decoder's module tonemill-vips.so
# (decoder/CMakeLists.txt) and installed beside it in lib/tonemill/, found
# through the module's RPATH $ORIGIN (and linked beside it in the build
# folder).
#
# Included from decoder/CMakeLists.txt. Sets VIPS_FOUND and, when found,
# tonemill_vips to the imported target tonemill_npm_libvips. By default, on
# another machine than x86-64, or when npm ci fails, it sets VIPS_FOUND to
# OFF, and the decoder takes the system's libvips. tonemill_linux_fit(TARGET),
# for programs/CMakeLists.txt, installs the library and its notices with
# TARGET.

option(TONEMILL_NPM_LIBVIPS "Build tonemill-fit against the prebuilt libvips from npm (npm ci when configuring) instead of the system's" OFF)

set(VIPS_FOUND OFF)
set(tonemill_npm_libvips_dir ${PROJECT_BINARY_DIR}/linux-libvips)
set(tonemill_npm_libvips_linux ${tonemill_npm_libvips_dir}/node_modules/@img/sharp-libvips-linux-x64)
set(tonemill_npm_libvips_dev ${tonemill_npm_libvips_dir}/node_modules/@img/sharp-libvips-dev)
# The library's file name is its soname: libvips-cpp.so.VERSION.
set(tonemill_npm_libvips_soname libvips-cpp.so.8.18.6)
set(tonemill_npm_libvips_library ${tonemill_npm_libvips_linux}/lib/${tonemill_npm_libvips_soname})

if(NOT TONEMILL_NPM_LIBVIPS)
  return()
endif()
if(CMAKE_CROSSCOMPILING OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  message(STATUS "libvips from npm is for x86-64 Linux: tonemill-fit is built against the system's libvips")
  return()
endif()
include(${PROJECT_SOURCE_DIR}/cmake/npm_libvips.cmake)
tonemill_npm_ci(linux-libvips ${tonemill_npm_libvips_library} npm_ok)
if(NOT npm_ok)
  message(STATUS "tonemill-fit is built against the system's libvips instead")
  return()
endif()

add_library(tonemill_npm_libvips SHARED IMPORTED GLOBAL)
set_target_properties(tonemill_npm_libvips PROPERTIES
  IMPORTED_LOCATION ${tonemill_npm_libvips_library}
  IMPORTED_SONAME ${tonemill_npm_libvips_soname}
  INTERFACE_INCLUDE_DIRECTORIES
    "${tonemill_npm_libvips_dev}/include;${tonemill_npm_libvips_dev}/include/glib-2.0;${tonemill_npm_libvips_linux}/lib/glib-2.0/include")
set(tonemill_vips tonemill_npm_libvips)
set(VIPS_FOUND ON)
# In the build folder beside the decoder's module, as installed.
file(CREATE_LINK ${tonemill_npm_libvips_library} ${PROJECT_BINARY_DIR}/${tonemill_npm_libvips_soname} SYMBOLIC)
tonemill_npm_libvips_components(${tonemill_npm_libvips_linux})
message(STATUS "libvips ${tonemill_npm_libvips_version} from npm: ${tonemill_npm_libvips_library}")

# The library in lib/tonemill/ beside the decoder's module, wherever the
# package is unpacked; the licence table, versions list and copyright notices
# of all it holds in share/doc/tonemill/libvips/ (named in
# share/doc/tonemill/copyright).
function(tonemill_linux_fit target)
  get_target_property(library tonemill_npm_libvips IMPORTED_LOCATION)
  get_filename_component(package_dir ${library} DIRECTORY)
  get_filename_component(package_dir ${package_dir} DIRECTORY)
  install(FILES ${library} DESTINATION ${tonemill_vips_module_dir})
  tonemill_npm_libvips_notices(${package_dir} ${CMAKE_INSTALL_DOCDIR}/libvips libvips)
  # lintian finds libjpeg, lcms2, freetype and expat inside the library, as
  # it is built: the package's overrides say why they stay.
  get_filename_component(library_file ${library} NAME)
  string(CONCAT overrides
    "# libvips-cpp.so is the unchanged library of @img/sharp-libvips-linux-x64:\n"
    "# libvips with every library it decodes with linked in, from the same\n"
    "# release of the same project as the Windows zip's DLL, so that both\n"
    "# programs read pictures alike. Its copy of each library is named, with\n"
    "# its version, in /usr/share/doc/tonemill/libvips/libvips-versions.json.\n")
  foreach(embedded libjpeg lcms2 freetype expat)
    string(APPEND overrides "tonemill: embedded-library ${embedded} [usr/${tonemill_vips_module_dir}/${library_file}]\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/lintian-overrides "${overrides}")
  install(FILES ${PROJECT_BINARY_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME tonemill)
endfunction()
