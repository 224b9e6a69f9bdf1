# The Windows parts of the build (cross-built with cmake/windows-toolchain.cmake): system
# libraries, the executable's resources (icon 101, version), the Windows tests and the zip.

# Windows' own headers define macros of common names (`interface`, `near`, `far`...): in a unity
# batch they would reach the files after them, so the files that include them stay alone.
if(DUNMAREL_UNITY)
  file(GLOB_RECURSE _windows_sources CONFIGURE_DEPENDS src/*.cpp)
  foreach(_src IN LISTS _windows_sources)
    file(STRINGS "${_src}" _windows_headers
         REGEX "^#include [<\"](windows|winstring|roapi|dwmapi|shobjidl|objidl|wrl/|platform/winrt_abi)")
    if(_windows_headers)
      set_source_files_properties("${_src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endif()

# The runtime's activation and strings (toasts, Windows Hello), and the window manager's
# attributes (the title bar's theme).
target_link_libraries(appcore PUBLIC runtimeobject)
# The library exports everything, as on Linux; the classes marked APP_API (app_api.h) are
# exported and imported by name as well.
target_link_options(app PRIVATE -Wl,--export-all-symbols)
if(NOT DUNMAREL_GUI)
  return()
endif()
target_link_libraries(app PRIVATE dwmapi)
target_compile_definitions(app PRIVATE APP_BUILDING_LIBRARY)
target_compile_definitions(app PRIVATE DUNMAREL_APP_ID="${DUNMAREL_APP_ID}")

# ---- the executable: a GUI program whose entry is ours (host/), icon 101 and version info.
find_program(DUNMAREL_RSVG_CONVERT rsvg-convert)
find_program(DUNMAREL_ICOTOOL icotool)
if(NOT DUNMAREL_RSVG_CONVERT OR NOT DUNMAREL_ICOTOOL)
  message(FATAL_ERROR "rsvg-convert and icotool make the program's icon: run scripts/windows/deps.sh")
endif()
set(_icon_svg "${CMAKE_SOURCE_DIR}/data/icons/${DUNMAREL_APP_ID}.svg")
set(_icon_dir "${CMAKE_BINARY_DIR}/icon")
set(_icon_pngs)
foreach(size 16 24 32 48 64 256)
  list(APPEND _icon_pngs "${_icon_dir}/icon-${size}.png")
endforeach()
add_custom_command(
  OUTPUT "${_icon_dir}/ostrevane.ico"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_icon_dir}"
  COMMAND ${DUNMAREL_RSVG_CONVERT} -w 16 -h 16 -o "${_icon_dir}/icon-16.png" "${_icon_svg}"
  COMMAND ${DUNMAREL_RSVG_CONVERT} -w 24 -h 24 -o "${_icon_dir}/icon-24.png" "${_icon_svg}"
  COMMAND ${DUNMAREL_RSVG_CONVERT} -w 32 -h 32 -o "${_icon_dir}/icon-32.png" "${_icon_svg}"
  COMMAND ${DUNMAREL_RSVG_CONVERT} -w 48 -h 48 -o "${_icon_dir}/icon-48.png" "${_icon_svg}"
  COMMAND ${DUNMAREL_RSVG_CONVERT} -w 64 -h 64 -o "${_icon_dir}/icon-64.png" "${_icon_svg}"
  COMMAND ${DUNMAREL_RSVG_CONVERT} -w 256 -h 256 -o "${_icon_dir}/icon-256.png" "${_icon_svg}"
  # The large one kept as PNG inside the icon, as Windows does for its own.
  COMMAND ${DUNMAREL_ICOTOOL} -c -o "${_icon_dir}/ostrevane.ico" "${_icon_dir}/icon-16.png"
          "${_icon_dir}/icon-24.png" "${_icon_dir}/icon-32.png" "${_icon_dir}/icon-48.png"
          "${_icon_dir}/icon-64.png" "--raw=${_icon_dir}/icon-256.png"
  DEPENDS "${_icon_svg}"
  COMMENT "Icon of ostrevane.exe"
  VERBATIM)
configure_file("${CMAKE_SOURCE_DIR}/host/ostrevane.rc.in" "${CMAKE_BINARY_DIR}/host/ostrevane.rc" @ONLY)
set_source_files_properties("${CMAKE_BINARY_DIR}/host/ostrevane.rc" PROPERTIES
  OBJECT_DEPENDS "${_icon_dir}/ostrevane.ico")
target_sources(ostrevane PRIVATE "${CMAKE_BINARY_DIR}/host/ostrevane.rc")
# No console window; the entry point is the host's own, not Qt's.
set_target_properties(ostrevane PROPERTIES WIN32_EXECUTABLE ON qt_no_entrypoint ON)
target_link_libraries(ostrevane PRIVATE ole32 dwmapi)
add_dependencies(ostrevane app-network app-qr)

# ---- the package: dunmarel-<version>-windows-x64.zip, the program and what it loads.
set(DUNMAREL_WINDOWS_ZIP "${CMAKE_BINARY_DIR}/dunmarel-${PROJECT_VERSION}-windows-x64.zip")
find_program(DUNMAREL_MINGW_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
add_custom_command(
  OUTPUT "${DUNMAREL_WINDOWS_ZIP}"
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/windows/make-zip.sh
          --sdk "${WINSDK_PREFIX}" --objdump "${DUNMAREL_MINGW_OBJDUMP}"
          --readme "${CMAKE_SOURCE_DIR}/data/windows/LISEZMOI.txt"
          --out "${DUNMAREL_WINDOWS_ZIP}"
          $<TARGET_FILE:ostrevane> $<TARGET_FILE:app> $<TARGET_FILE:app-network> $<TARGET_FILE:app-qr>
  DEPENDS ostrevane app app-network app-qr "${CMAKE_SOURCE_DIR}/scripts/windows/make-zip.sh"
          "${CMAKE_SOURCE_DIR}/data/windows/LISEZMOI.txt"
  COMMENT "Windows package ${DUNMAREL_WINDOWS_ZIP}"
  VERBATIM)
add_custom_target(windows-zip ALL DEPENDS "${DUNMAREL_WINDOWS_ZIP}")

# The network module's test holds a refusing loopback port through Winsock.
if(TARGET test_network_module)
  target_link_libraries(test_network_module PRIVATE ws2_32)
endif()

# ---- Windows tests: what Windows itself knows of the window (a probe of its own), the
# window checks on a private X server, and the tests in tests/windows/.
add_executable(window_probe tests/windows/window_probe.cpp)
target_link_options(window_probe PRIVATE -municode)
target_link_libraries(window_probe PRIVATE shcore)
add_test(NAME windows_window
         COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/check_window.sh
                 ${CMAKE_SOURCE_DIR}/scripts/windows/wine-run.sh ${WINSDK_PREFIX} ${CMAKE_BINARY_DIR}
                 $<TARGET_FILE:window_probe> $<TARGET_FILE:ostrevane>)
set_tests_properties(windows_window PROPERTIES TIMEOUT 300)
find_package(Qt6 REQUIRED COMPONENTS Xml)
file(GLOB WINDOWS_TESTS CONFIGURE_DEPENDS tests/windows/test_*.cpp)
foreach(src ${WINDOWS_TESTS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE testsupport Qt6::Xml)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/ui)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;DUNMAREL_APP=$<TARGET_FILE:ostrevane>")
endforeach()
add_test(NAME windows_package
         COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/check_zip.sh
                 ${CMAKE_SOURCE_DIR}/scripts/windows/wine-run.sh ${WINSDK_PREFIX} ${DUNMAREL_WINDOWS_ZIP}
                 $<TARGET_FILE:window_probe>)
set_tests_properties(windows_package PROPERTIES TIMEOUT 300)
