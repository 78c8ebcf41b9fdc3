# Read by cpack (CPACK_PROJECT_CONFIG_FILE, written by CMakeLists.txt) when it
# makes the Debian package: the package's Depends, from dpkg-shlibdeps run on
# the built programs and the library shipped with them (tonemill_depends_of).
# That library's folder is a private one: its soname is this package's own
# (debian/shlibs.local), and this package is left out of its own Depends.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(REMOVE_RECURSE ${tonemill_depends_work_dir})
# dpkg-shlibdeps reads the source package's control file; an empty one does.
file(WRITE ${tonemill_depends_work_dir}/debian/control "")
set(private_options "")
if(tonemill_private_library_dir)
  file(GLOB private_libraries RELATIVE ${tonemill_private_library_dir} ${tonemill_private_library_dir}/*.so.*)
  set(shlibs "")
  foreach(library IN LISTS private_libraries)
    # libNAME.so.VERSION: "NAME VERSION PACKAGE", as shlibs files name a soname.
    if(library MATCHES "^(.+)\\.so\\.(.+)$")
      string(APPEND shlibs "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} tonemill\n")
    endif()
  endforeach()
  file(WRITE ${tonemill_depends_work_dir}/debian/shlibs.local "${shlibs}")
  set(private_options -l${tonemill_private_library_dir} -xtonemill)
endif()
execute_process(COMMAND ${tonemill_dpkg_shlibdeps} -O ${private_options} ${tonemill_depends_of}
                WORKING_DIRECTORY ${tonemill_depends_work_dir}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT output MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps failed on ${tonemill_depends_of}:\n${output}${errors}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
