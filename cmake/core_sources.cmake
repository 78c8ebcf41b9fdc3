# The conversion core, named once: every source the page runs, by folder.
# The native build makes one library per folder from these lists; the page
# (web/) and the WebAssembly comparison of the core (tests/) compile the
# whole of tonemill_core_all_sources. All of it is standard library only.
#
# Set tonemill_source_dir to the top of the tree before including this.
set(tonemill_base_sources
  ${tonemill_source_dir}/base/display_model.cpp)
set(tonemill_calcfile_sources
  ${tonemill_source_dir}/calcfile/calc_file.cpp
  ${tonemill_source_dir}/calcfile/calc_check.cpp)
set(tonemill_bitmap_writer_sources
  ${tonemill_source_dir}/bitmap/level_bmp.cpp
  ${tonemill_source_dir}/bitmap/preview_bmp.cpp)
# The blue-noise pattern's ranks are written at build time into the build
# folder; tonemill_blue_noise_table() below adds the rule that does it.
set(tonemill_blue_noise_source ${CMAKE_BINARY_DIR}/generated/blue_noise_ranks.cpp)
set(tonemill_core_sources
  ${tonemill_source_dir}/core/fit_core.cpp
  ${tonemill_source_dir}/core/resample.cpp
  ${tonemill_source_dir}/core/resample_turned.cpp
  ${tonemill_source_dir}/core/dither.cpp
  ${tonemill_source_dir}/core/dither_patterns.cpp
  ${tonemill_source_dir}/core/region_map.cpp
  ${tonemill_source_dir}/core/selective_dither.cpp
  ${tonemill_source_dir}/core/pixel_art.cpp
  ${tonemill_source_dir}/core/methods.cpp
  ${tonemill_source_dir}/core/option_rows.cpp
  ${tonemill_blue_noise_source})
set(tonemill_core_all_sources
  ${tonemill_base_sources} ${tonemill_calcfile_sources} ${tonemill_bitmap_writer_sources} ${tonemill_core_sources})
set(tonemill_core_include_dirs
  ${tonemill_source_dir}/base ${tonemill_source_dir}/calcfile ${tonemill_source_dir}/bitmap ${tonemill_source_dir}/core)

# Levels must come out the same on every platform, so the core does its
# arithmetic in IEEE doubles with + - * / and sqrt only, and no fused
# multiply-add: -ffp-contract=off keeps the compiler from fusing a * b + c.
# (WebAssembly has no fused multiply-add, so the page's build matches.)
set(tonemill_exact_float_options -ffp-contract=off)

# Builds make_blue_noise (core/make_blue_noise.cpp) and runs it to write
# tonemill_blue_noise_source; called in the folder whose targets compile the
# core. A cross build for Windows compiles it with the build machine's own
# C++ compiler when it has one (so no Wine is needed to build), and
# otherwise, like the build for WebAssembly, runs it under the toolchain's
# emulator (Wine, or node). The same arithmetic gives the same ranks on
# every one (BlueNoise.TheBuiltTableIsTheConstruction).
function(tonemill_blue_noise_table)
  set(generator_source ${tonemill_source_dir}/core/make_blue_noise.cpp)
  get_filename_component(generated_dir ${tonemill_blue_noise_source} DIRECTORY)
  if(CMAKE_CROSSCOMPILING AND NOT EMSCRIPTEN)
    find_program(TONEMILL_BUILD_MACHINE_CXX NAMES c++ g++ clang++)
  endif()
  if(TONEMILL_BUILD_MACHINE_CXX)
    set(generator ${generated_dir}/make_blue_noise_for_build)
    add_custom_command(OUTPUT ${generator}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${generated_dir}
      COMMAND ${TONEMILL_BUILD_MACHINE_CXX} -std=c++17 -O2 ${tonemill_exact_float_options} -o ${generator} ${generator_source}
      DEPENDS ${generator_source} ${tonemill_source_dir}/core/blue_noise_construction.h
      COMMENT "Building make_blue_noise for the build machine")
  else()
    add_executable(make_blue_noise ${generator_source})
    target_compile_options(make_blue_noise PRIVATE ${tonemill_exact_float_options})
    if(EMSCRIPTEN)
      # Under node, which writes the table straight to the build folder, from
      # one script (node 20 fails to fetch a .wasm file beside it). Plain
      # node: the emulator emcmake names adds a flag that Debian's node refuses.
      target_link_options(make_blue_noise PRIVATE -sNODERAWFS=1 -sSINGLE_FILE -sENVIRONMENT=node)
      find_program(TONEMILL_NODE_FOR_BUILD NAMES node nodejs REQUIRED)
      set_target_properties(make_blue_noise PROPERTIES CROSSCOMPILING_EMULATOR ${TONEMILL_NODE_FOR_BUILD})
    endif()
    set(generator make_blue_noise)
  endif()
  add_custom_command(OUTPUT ${tonemill_blue_noise_source}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated_dir}
    COMMAND ${generator} ${tonemill_blue_noise_source}
    DEPENDS ${generator}
    COMMENT "Making the blue-noise pattern's ranks")
endfunction()
