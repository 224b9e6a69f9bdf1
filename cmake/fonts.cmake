# Embeds the two font families in the `app` library as Qt resources under ":/fonts/".
#
# Inter Tight comes from its npm package (fetched once per build directory with `npm pack`,
# nothing is committed); JetBrains Mono from the system's font directory (Debian's
# fonts-jetbrains-mono). A missing source stops the configure step with what to install.

set(DUNMAREL_INTER_TIGHT_PACKAGE "@expo-google-fonts/inter-tight@0.4.2" CACHE STRING
    "npm package (with version) that provides the Inter Tight TTF files")
set(DUNMAREL_JETBRAINS_MONO_DIR "/usr/share/fonts/truetype/jetbrains-mono" CACHE PATH
    "Directory holding the JetBrains Mono TTF files")

set(_font_dir "${CMAKE_BINARY_DIR}/fonts")
file(MAKE_DIRECTORY "${_font_dir}")

# Weight name inside the package -> file name in the resources. Only the weights the text
# styles use: every registered face costs start-up time and memory.
set(_inter_files
    "400Regular/InterTight_400Regular.ttf=InterTight-Regular.ttf"
    "500Medium/InterTight_500Medium.ttf=InterTight-Medium.ttf"
    "600SemiBold/InterTight_600SemiBold.ttf=InterTight-SemiBold.ttf")
set(_mono_files Regular Medium SemiBold)

set(_have_inter TRUE)
foreach(_entry IN LISTS _inter_files)
  string(REGEX REPLACE "^.*=" "" _name "${_entry}")
  if(NOT EXISTS "${_font_dir}/${_name}")
    set(_have_inter FALSE)
  endif()
endforeach()

if(NOT _have_inter)
  find_program(DUNMAREL_NPM npm)
  if(NOT DUNMAREL_NPM)
    message(FATAL_ERROR
      "Inter Tight fonts: npm was not found. Install Node.js and npm (scripts/deps.sh does it); "
      "the build fetches ${DUNMAREL_INTER_TIGHT_PACKAGE} with `npm pack`.")
  endif()
  set(_pack_dir "${_font_dir}/npm")
  file(REMOVE_RECURSE "${_pack_dir}")
  file(MAKE_DIRECTORY "${_pack_dir}")
  message(STATUS "Fetching ${DUNMAREL_INTER_TIGHT_PACKAGE} with npm pack")
  execute_process(
    COMMAND "${DUNMAREL_NPM}" pack "${DUNMAREL_INTER_TIGHT_PACKAGE}" --ignore-scripts --silent
            --pack-destination "${_pack_dir}"
    WORKING_DIRECTORY "${_pack_dir}"
    RESULT_VARIABLE _npm_result
    OUTPUT_VARIABLE _npm_out
    ERROR_VARIABLE _npm_err
    TIMEOUT 300)
  file(GLOB _tarballs "${_pack_dir}/*.tgz")
  if(NOT _npm_result EQUAL 0 OR NOT _tarballs)
    message(FATAL_ERROR
      "Inter Tight fonts: `npm pack ${DUNMAREL_INTER_TIGHT_PACKAGE}` failed (${_npm_result}).\n"
      "${_npm_err}\n"
      "The package registry must be reachable through npm's own configuration. "
      "Fix npm, or copy the files ${_inter_files} into ${_font_dir} by hand and configure again.")
  endif()
  list(GET _tarballs 0 _tarball)
  file(ARCHIVE_EXTRACT INPUT "${_tarball}" DESTINATION "${_pack_dir}/x")
  foreach(_entry IN LISTS _inter_files)
    string(REGEX REPLACE "=.*$" "" _from "${_entry}")
    string(REGEX REPLACE "^.*=" "" _name "${_entry}")
    if(NOT EXISTS "${_pack_dir}/x/package/${_from}")
      message(FATAL_ERROR "Inter Tight fonts: ${_from} is missing from ${DUNMAREL_INTER_TIGHT_PACKAGE}.")
    endif()
    file(COPY_FILE "${_pack_dir}/x/package/${_from}" "${_font_dir}/${_name}")
  endforeach()
  if(EXISTS "${_pack_dir}/x/package/LICENSE_FONT")
    file(COPY_FILE "${_pack_dir}/x/package/LICENSE_FONT" "${_font_dir}/InterTight-OFL.txt")
  endif()
  file(REMOVE_RECURSE "${_pack_dir}")
endif()

foreach(_w IN LISTS _mono_files)
  set(_src "${DUNMAREL_JETBRAINS_MONO_DIR}/JetBrainsMono-${_w}.ttf")
  if(NOT EXISTS "${_src}")
    message(FATAL_ERROR
      "JetBrains Mono fonts: ${_src} not found. Install Debian's fonts-jetbrains-mono "
      "(scripts/deps.sh) or set DUNMAREL_JETBRAINS_MONO_DIR.")
  endif()
  configure_file("${_src}" "${_font_dir}/JetBrainsMono-${_w}.ttf" COPYONLY)
endforeach()

# The embedded faces keep only the scripts and symbols the interface writes in (Latin with its
# extensions and combining marks, punctuation, currency, arrows, maths, shapes): the full files
# are twice as large, and the font database and the shaper keep tables in memory in proportion.
# Text in other scripts falls back to the system's fonts. Needs fontTools (Debian's
# python3-fonttools); without it the full files are embedded.
set(DUNMAREL_FONT_UNICODES
    "U+0020-007E,U+00A0-024F,U+02B0-02FF,U+0300-036F,U+1E00-1EFF,U+2000-206F,U+20A0-20CF,U+2100-214F,U+2190-21FF,U+2200-22FF,U+25A0-25FF,U+2700-27BF,U+FB00-FB06"
    CACHE STRING "Code points kept in the embedded fonts")
# Only the layout features the shaper applies on its own to the interface's scripts (the subsetter's
# default set) and the discretionary and historical ligatures Qt turns on: the shaper copies the
# substitution and positioning tables of every face it uses to the heap and prepares each of their
# lookups, and Inter's character variants and stylistic sets, which nothing asks for, are most of them.
set(DUNMAREL_FONT_LAYOUT_FEATURES "+=dlig,hlig"
    CACHE STRING "Layout features kept in the embedded fonts (fontTools' --layout-features value)")
set(_font_names)
foreach(_entry IN LISTS _inter_files)
  string(REGEX REPLACE "^.*=" "" _name "${_entry}")
  list(APPEND _font_names "${_name}")
endforeach()
foreach(_w IN LISTS _mono_files)
  list(APPEND _font_names "JetBrainsMono-${_w}.ttf")
endforeach()

if(NOT DEFINED DUNMAREL_FONT_SUBSET_PYTHON)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  set(_font_python "")
  foreach(_candidate IN ITEMS "${Python3_EXECUTABLE}" /usr/bin/python3)
    if(_candidate AND NOT _font_python)
      execute_process(COMMAND "${_candidate}" -c "import fontTools.subset"
                      RESULT_VARIABLE _has_fonttools OUTPUT_QUIET ERROR_QUIET)
      if(_has_fonttools EQUAL 0)
        set(_font_python "${_candidate}")
      endif()
    endif()
  endforeach()
  set(DUNMAREL_FONT_SUBSET_PYTHON "${_font_python}" CACHE FILEPATH
      "Python with fontTools, to subset the embedded fonts (empty: embed them whole)")
endif()

set(_font_entries)
if(DUNMAREL_FONT_SUBSET_PYTHON)
  file(MAKE_DIRECTORY "${_font_dir}/subset")
  file(WRITE "${_font_dir}/subset/unicodes.new" "${DUNMAREL_FONT_UNICODES}\n${DUNMAREL_FONT_LAYOUT_FEATURES}")
  file(COPY_FILE "${_font_dir}/subset/unicodes.new" "${_font_dir}/subset/unicodes" ONLY_IF_DIFFERENT)
  foreach(_name IN LISTS _font_names)
    set(_out "${_font_dir}/subset/${_name}")
    if(NOT EXISTS "${_out}" OR "${_font_dir}/${_name}" IS_NEWER_THAN "${_out}"
       OR "${_font_dir}/subset/unicodes" IS_NEWER_THAN "${_out}")
      execute_process(
        COMMAND "${DUNMAREL_FONT_SUBSET_PYTHON}" -m fontTools.subset "${_font_dir}/${_name}"
                "--unicodes=${DUNMAREL_FONT_UNICODES}" "--layout-features${DUNMAREL_FONT_LAYOUT_FEATURES}" --notdef-outline
                "--output-file=${_out}"
        RESULT_VARIABLE _subset_result ERROR_VARIABLE _subset_err)
      if(NOT _subset_result EQUAL 0)
        message(FATAL_ERROR "Subsetting ${_name} failed (${_subset_result}): ${_subset_err}")
      endif()
    endif()
    list(APPEND _font_entries "<file alias=\"${_name}\">subset/${_name}</file>")
  endforeach()
else()
  message(STATUS "fontTools not found: the fonts are embedded whole (install python3-fonttools)")
  foreach(_name IN LISTS _font_names)
    list(APPEND _font_entries "<file>${_name}</file>")
  endforeach()
endif()

# The resource file, written only when its text changes so rcc does not rerun for nothing.
set(_qrc "<RCC>\n  <qresource prefix=\"/fonts\">\n")
foreach(_entry IN LISTS _font_entries)
  string(APPEND _qrc "    ${_entry}\n")
endforeach()
if(EXISTS "${_font_dir}/InterTight-OFL.txt")
  string(APPEND _qrc "    <file>InterTight-OFL.txt</file>\n")
endif()
string(APPEND _qrc "  </qresource>\n</RCC>\n")
file(CONFIGURE OUTPUT "${_font_dir}/fonts.qrc" CONTENT "${_qrc}" @ONLY)

# Uncompressed: fonts compress poorly, and stored as they are they can be used in place.
qt_add_resources(_font_resources "${_font_dir}/fonts.qrc" OPTIONS -no-compress)
target_sources(app PRIVATE ${_font_resources})
