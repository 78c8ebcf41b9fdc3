# What the Windows and the Linux builds of tonemill-fit share about libvips
# from npm: the prebuilt library of @img/sharp-libvips-win32-x64 or
# @img/sharp-libvips-linux-x64 (libvips and every library it decodes with,
# linked into one file) and the headers of @img/sharp-libvips-dev, pinned by
# version and integrity in cmake/NAME/package-lock.json.

# tonemill_npm_ci(NAME LIBRARY OK): the packages of cmake/NAME installed with
# npm ci into the build folder's NAME/, again only when the lockfile changed
# since the last install. LIBRARY is the file that must be there afterwards.
# Sets OK in the caller's scope; on failure says why.
function(tonemill_npm_ci name library ok)
  set(${ok} OFF PARENT_SCOPE)
  find_program(TONEMILL_NPM npm)
  if(NOT TONEMILL_NPM)
    message(STATUS "npm not found: libvips from npm (cmake/${name}) is not installed")
    return()
  endif()
  set(sources ${PROJECT_SOURCE_DIR}/cmake/${name})
  set(dir ${PROJECT_BINARY_DIR}/${name})
  file(MAKE_DIRECTORY ${dir})
  foreach(file package.json package-lock.json .npmrc)
    configure_file(${sources}/${file} ${dir}/${file} COPYONLY)
  endforeach()
  set(installed_lock ${dir}/installed-package-lock.json)
  file(SHA256 ${sources}/package-lock.json wanted_lock_hash)
  set(installed_lock_hash "")
  if(EXISTS ${installed_lock} AND EXISTS ${library})
    file(SHA256 ${installed_lock} installed_lock_hash)
  endif()
  if(NOT installed_lock_hash STREQUAL wanted_lock_hash)
    message(STATUS "Installing libvips and its headers with npm ci in ${dir}")
    # The packages carry no install scripts, and none is run.
    execute_process(COMMAND ${TONEMILL_NPM} ci --ignore-scripts --no-audit --no-fund
                    WORKING_DIRECTORY ${dir}
                    RESULT_VARIABLE npm_status OUTPUT_VARIABLE npm_output ERROR_VARIABLE npm_output)
    if(NOT npm_status EQUAL 0 OR NOT EXISTS ${library})
      # One line of what npm said (offline it prints a screen of errors),
      # the whole of it in a log.
      file(WRITE ${dir}/npm-ci.log "${npm_output}")
      string(REGEX MATCH "npm (ERR!|error) [^\n]*" npm_first_error "${npm_output}")
      message(STATUS "npm ci failed in ${dir}: ${npm_first_error} (all it said: ${dir}/npm-ci.log)")
      return()
    endif()
    file(COPY_FILE ${sources}/package-lock.json ${installed_lock})
  endif()
  set(${ok} ON PARENT_SCOPE)
endfunction()

# tonemill_npm_libvips_components(PACKAGE_DIR): from the package's
# versions.json, sets tonemill_npm_libvips_version (libvips' own) and
# tonemill_npm_libvips_components (a line "  NAME VERSION" for each library in
# the file) in the caller's scope.
function(tonemill_npm_libvips_components package_dir)
  file(READ ${package_dir}/versions.json versions)
  string(JSON vips_version GET "${versions}" vips)
  string(JSON component_count LENGTH "${versions}")
  math(EXPR last "${component_count} - 1")
  set(lines "")
  foreach(index RANGE ${last})
    string(JSON component MEMBER "${versions}" ${index})
    string(JSON version GET "${versions}" ${component})
    string(APPEND lines "  ${component} ${version}\n")
  endforeach()
  set(tonemill_npm_libvips_version ${vips_version} PARENT_SCOPE)
  set(tonemill_npm_libvips_components "${lines}" PARENT_SCOPE)
endfunction()

# tonemill_npm_libvips_notices(PACKAGE_DIR DESTINATION STEM): installs into
# DESTINATION the package's licence table (STEM-licences.md) and its list of
# versions (STEM-versions.json), and into DESTINATION/copyright the
# copyright notices of each library in the file, as Debian records them for
# the same projects (its packages of them are installed with libvips-dev); the
# npm packages carry none. mozjpeg is libjpeg-turbo's fork, under the same
# notices. Debian 12 has no package of proxy-libintl nor of libultrahdr
# (uhdr): their notices are cmake/notices/proxy-libintl.txt and, around the
# notice at the top of the package's include/ultrahdr_api.h (Apache-2.0 or
# MIT), cmake/notices/uhdr.txt.in.
function(tonemill_npm_libvips_notices package_dir destination stem)
  install(FILES ${package_dir}/README.md DESTINATION ${destination} RENAME ${stem}-licences.md)
  install(FILES ${package_dir}/versions.json DESTINATION ${destination} RENAME ${stem}-versions.json)
  set(debian_packages
    aom=libaom3 archive=libarchive13 cairo=libcairo2 cgif=libcgif0 exif=libexif12 expat=libexpat1 ffi=libffi8
    fontconfig=libfontconfig1 freetype=libfreetype6 fribidi=libfribidi0 glib=libglib2.0-0 harfbuzz=libharfbuzz0b
    heif=libheif1 highway=libhwy1 imagequant=libimagequant0 lcms=liblcms2-2 mozjpeg=libjpeg62-turbo
    pango=libpango-1.0-0 pixman=libpixman-1-0 png=libpng16-16 rsvg=librsvg2-2 tiff=libtiff6 vips=libvips42
    webp=libwebp7 xml2=libxml2 zlib-ng=zlib1g)
  foreach(pair IN LISTS debian_packages)
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 component)
    list(GET pair 1 package)
    if(EXISTS /usr/share/doc/${package}/copyright)
      install(FILES /usr/share/doc/${package}/copyright DESTINATION ${destination}/copyright RENAME ${component}.txt)
    else()
      message(WARNING "/usr/share/doc/${package}/copyright is missing (install ${package}): "
                      "${destination}/copyright/${component}.txt is left out")
    endif()
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/notices/proxy-libintl.txt DESTINATION ${destination}/copyright)
  # The header's first comment, its marks taken off: the copyright line and
  # the two licences.
  get_filename_component(dev_package ${package_dir}/../sharp-libvips-dev ABSOLUTE)
  file(READ ${dev_package}/include/ultrahdr_api.h header)
  string(REGEX MATCH "^/\\*([^*]|\\*[^/])*\\*/" uhdr_notice "${header}")
  if(NOT uhdr_notice MATCHES "Copyright.*Apache License.*MIT license")
    message(FATAL_ERROR "${dev_package}/include/ultrahdr_api.h does not start with its licence notice")
  endif()
  string(REGEX REPLACE "^/\\*|\\*/$" "" uhdr_notice "${uhdr_notice}")
  string(REGEX REPLACE "\n \\* ?" "\n" uhdr_notice "${uhdr_notice}")
  string(STRIP "${uhdr_notice}" uhdr_notice)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/notices/uhdr.txt.in ${PROJECT_BINARY_DIR}/notices/uhdr.txt @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/notices/uhdr.txt DESTINATION ${destination}/copyright)
endfunction()
