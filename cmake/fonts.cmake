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

# The resource file, written only when its text changes so rcc does not rerun for nothing.
set(_qrc "<RCC>\n  <qresource prefix=\"/fonts\">\n")
foreach(_entry IN LISTS _inter_files)
  string(REGEX REPLACE "^.*=" "" _name "${_entry}")
  string(APPEND _qrc "    <file>${_name}</file>\n")
endforeach()
foreach(_w IN LISTS _mono_files)
  string(APPEND _qrc "    <file>JetBrainsMono-${_w}.ttf</file>\n")
endforeach()
if(EXISTS "${_font_dir}/InterTight-OFL.txt")
  string(APPEND _qrc "    <file>InterTight-OFL.txt</file>\n")
endif()
string(APPEND _qrc "  </qresource>\n</RCC>\n")
file(CONFIGURE OUTPUT "${_font_dir}/fonts.qrc" CONTENT "${_qrc}" @ONLY)

# Uncompressed: fonts compress poorly, and stored as they are they can be used in place.
qt_add_resources(_font_resources "${_font_dir}/fonts.qrc" OPTIONS -no-compress)
target_sources(app PRIVATE ${_font_resources})
