# Embeds the two font families and the country flags in the `app` library as Qt resources under
# ":/fonts/", cut down and renamed with fontTools and Pillow (Debian's python3-fonttools,
# python3-pil).
#
# Inter Tight comes from its npm package (fetched once per build directory with `npm pack`,
# nothing is committed); JetBrains Mono and the flags (from Noto Color Emoji) from the system's
# font directories (Debian's fonts-jetbrains-mono, fonts-noto-color-emoji). A missing source
# stops the configure step with what to install.

set(DUNMAREL_INTER_TIGHT_PACKAGE "@expo-google-fonts/inter-tight@0.4.2" CACHE STRING
    "npm package (with version) that provides the Inter Tight TTF files")
set(DUNMAREL_JETBRAINS_MONO_DIR "/usr/share/fonts/truetype/jetbrains-mono" CACHE PATH
    "Directory holding the JetBrains Mono TTF files")
set(DUNMAREL_NOTO_COLOR_EMOJI "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf" CACHE FILEPATH
    "Noto Color Emoji TTF file (CBDT), whose country flags are embedded")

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

# Country flags are written as pairs of regional indicators; the embedded face holds those and
# the flags they form, and nothing else, so the system's colour emoji font (10 MB, with a
# substitution table the shaper copies whole) is never opened for them.
if(NOT EXISTS "${DUNMAREL_NOTO_COLOR_EMOJI}")
  message(FATAL_ERROR
    "Flag font: ${DUNMAREL_NOTO_COLOR_EMOJI} not found. Install Debian's fonts-noto-color-emoji "
    "(scripts/deps.sh) or set DUNMAREL_NOTO_COLOR_EMOJI.")
endif()
# Used where it is (10 MB); a new version of it configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${DUNMAREL_NOTO_COLOR_EMOJI}")

# The embedded faces keep only the scripts and symbols the interface writes in (Latin with its
# extensions and combining marks, punctuation, currency, arrows, maths, shapes): the full files
# are twice as large, and the font database and the shaper keep tables in memory in proportion.
# Text in other scripts falls back to the system's fonts.
set(DUNMAREL_FONT_UNICODES
    "U+0020-007E,U+00A0-024F,U+02B0-02FF,U+0300-036F,U+1E00-1EFF,U+2000-206F,U+20A0-20CF,U+2100-214F,U+2190-21FF,U+2200-22FF,U+25A0-25FF,U+2700-27BF,U+FB00-FB06"
    CACHE STRING "Code points kept in the embedded fonts")
# Only the layout features the shaper applies on its own to the interface's scripts (the subsetter's
# default set) and the discretionary and historical ligatures Qt turns on: the shaper copies the
# substitution and positioning tables of every face it uses to the heap and prepares each of their
# lookups, and Inter's character variants and stylistic sets, which nothing asks for, are most of them.
set(DUNMAREL_FONT_LAYOUT_FEATURES "+=dlig,hlig"
    CACHE STRING "Layout features kept in the embedded fonts (fontTools' --layout-features value)")
# The monospace faces show addresses, paths, codes and counts as they are: without JetBrains Mono's
# contextual alternates, its coding ligatures (//, ://, ->, www, ...), which are nearly all of its
# substitution lookups and most of what the shaper keeps for it.
set(DUNMAREL_MONO_LAYOUT_FEATURES "-=calt"
    CACHE STRING "Layout features kept in the embedded monospace faces (fontTools' --layout-features value)")
# The regional indicators only: the flags of subdivisions (England, Scotland, Wales) are written
# with tag characters, and the interface never writes them.
set(_flag_unicodes "U+1F1E6-1F1FF")
# The flag pictures at half their size (68 x 64 pixels, still above any size a flag is drawn at,
# twice over) in at most 64 colours: a third of the bytes, every one of which ends up resident as
# the flags of a screen are drawn; text widths do not change.
set(_flag_pictures "--bitmap-divide=2,64")
# The typographic family and subfamily (16, 17) besides the subsetter's default names: without
# them each weight is a family of its own, and a style asking for weight 500 of the family gets
# its regular face.
set(_name_ids "0,1,2,3,4,5,6,16,17")

# Resource name = family the face registers under. JetBrains Mono is also installed on many
# machines, and Qt takes the installed copy over the registered one when the names are the same:
# the monospace and flag faces carry names of their own (the theme uses the same ones).
set(_fonts)
foreach(_entry IN LISTS _inter_files)
  string(REGEX REPLACE "^.*=" "" _name "${_entry}")
  list(APPEND _fonts "${_name}=Inter Tight")
endforeach()
foreach(_w IN LISTS _mono_files)
  list(APPEND _fonts "JetBrainsMono-${_w}.ttf=Dunmarel Mono")
endforeach()
list(APPEND _fonts "NotoColorEmoji-Flags.ttf=Dunmarel Flags")

if(NOT DEFINED DUNMAREL_FONT_SUBSET_PYTHON OR NOT DUNMAREL_FONT_SUBSET_PYTHON)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  set(_font_python "")
  foreach(_candidate IN ITEMS "${Python3_EXECUTABLE}" /usr/bin/python3)
    if(_candidate AND NOT _font_python)
      execute_process(COMMAND "${_candidate}" -c "import fontTools.subset, PIL"
                      RESULT_VARIABLE _has_fonttools OUTPUT_QUIET ERROR_QUIET)
      if(_has_fonttools EQUAL 0)
        set(_font_python "${_candidate}")
      endif()
    endif()
  endforeach()
  if(NOT _font_python)
    message(FATAL_ERROR
      "Fonts: no Python with fontTools and Pillow found; the embedded faces are cut down and renamed "
      "with them. Install Debian's python3-fonttools and python3-pil (scripts/deps.sh) or set "
      "DUNMAREL_FONT_SUBSET_PYTHON.")
  endif()
  set(DUNMAREL_FONT_SUBSET_PYTHON "${_font_python}" CACHE FILEPATH
      "Python with fontTools and Pillow, to cut down and rename the embedded fonts" FORCE)
endif()

set(_embed_script "${CMAKE_CURRENT_LIST_DIR}/embed_font.py")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_embed_script}")
set(_font_entries)
file(MAKE_DIRECTORY "${_font_dir}/subset")
file(WRITE "${_font_dir}/subset/unicodes.new"
     "${DUNMAREL_FONT_UNICODES}\n${_flag_unicodes}\n${_flag_pictures}\n${DUNMAREL_FONT_LAYOUT_FEATURES}\n${DUNMAREL_MONO_LAYOUT_FEATURES}\n${_name_ids}\n${_fonts}")
file(COPY_FILE "${_font_dir}/subset/unicodes.new" "${_font_dir}/subset/unicodes" ONLY_IF_DIFFERENT)
foreach(_font IN LISTS _fonts)
  string(REGEX REPLACE "=.*$" "" _name "${_font}")
  string(REGEX REPLACE "^.*=" "" _family "${_font}")
  if(_name MATCHES "^NotoColorEmoji-")
    set(_source "${DUNMAREL_NOTO_COLOR_EMOJI}")
    set(_unicodes "${_flag_unicodes}")
    set(_extra "${_flag_pictures}")
    set(_features "${DUNMAREL_FONT_LAYOUT_FEATURES}")
  elseif(_name MATCHES "^JetBrainsMono-")
    set(_source "${_font_dir}/${_name}")
    set(_unicodes "${DUNMAREL_FONT_UNICODES}")
    set(_extra "")
    set(_features "${DUNMAREL_MONO_LAYOUT_FEATURES}")
  else()
    set(_source "${_font_dir}/${_name}")
    set(_unicodes "${DUNMAREL_FONT_UNICODES}")
    set(_extra "")
    set(_features "${DUNMAREL_FONT_LAYOUT_FEATURES}")
  endif()
  set(_out "${_font_dir}/subset/${_name}")
  if(NOT EXISTS "${_out}" OR "${_source}" IS_NEWER_THAN "${_out}"
     OR "${_font_dir}/subset/unicodes" IS_NEWER_THAN "${_out}" OR "${_embed_script}" IS_NEWER_THAN "${_out}")
    execute_process(
      COMMAND "${DUNMAREL_FONT_SUBSET_PYTHON}" "${_embed_script}" "${_source}" "${_out}" "${_family}" ${_extra}
              "--unicodes=${_unicodes}" "--layout-features${_features}"
              "--name-IDs=${_name_ids}" --notdef-outline
      RESULT_VARIABLE _subset_result ERROR_VARIABLE _subset_err)
    if(NOT _subset_result EQUAL 0)
      file(REMOVE "${_out}")
      message(FATAL_ERROR "Subsetting ${_name} failed (${_subset_result}): ${_subset_err}")
    endif()
  endif()
  list(APPEND _font_entries "<file alias=\"${_name}\">subset/${_name}</file>")
endforeach()

# The resource file, written only when its text changes so rcc does not rerun for nothing.
set(_qrc "<RCC>\n  <qresource prefix=\"/fonts\">\n")
foreach(_entry IN LISTS _font_entries)
  string(APPEND _qrc "    ${_entry}\n")
endforeach()
if(EXISTS "${_font_dir}/InterTight-OFL.txt")
  string(APPEND _qrc "    <file>InterTight-OFL.txt</file>\n")
endif()
# The licences of the other embedded faces travel with them too, as their packages give them.
foreach(_licence IN ITEMS "JetBrainsMono=/usr/share/doc/fonts-jetbrains-mono/copyright"
                          "NotoColorEmoji=/usr/share/doc/fonts-noto-color-emoji/copyright")
  string(REGEX REPLACE "=.*$" "" _face "${_licence}")
  string(REGEX REPLACE "^[^=]*=" "" _from "${_licence}")
  if(EXISTS "${_from}")
    configure_file("${_from}" "${_font_dir}/${_face}-copyright.txt" COPYONLY)
    string(APPEND _qrc "    <file>${_face}-copyright.txt</file>\n")
  endif()
endforeach()
string(APPEND _qrc "  </qresource>\n</RCC>\n")
file(CONFIGURE OUTPUT "${_font_dir}/fonts.qrc" CONTENT "${_qrc}" @ONLY)

# Uncompressed: fonts compress poorly, and stored as they are they can be used in place.
qt_add_resources(_font_resources "${_font_dir}/fonts.qrc" OPTIONS -no-compress)
target_sources(app PRIVATE ${_font_resources})
