# Installs the program for a Linux desktop and packages it as a .deb with CPack:
#   ostrevane in bin/, libapp.so and its modules (network, QR reader, camera) in lib/<triplet>/dunmarel/ (Debian's
#   place for a package's private libraries: found through the executable's RPATH, never by
#   other programs, and kept out of the linker cache), the desktop entry, the icon, the
#   AppStream metadata and the polkit action that guards approvals.

include(GNUInstallDirs)

set(DUNMAREL_APP_ID "app.dunmarel.Dunmarel" CACHE STRING
    "Reverse-DNS id shared by the desktop entry, the icon, the AppStream component and the window")
if(WIN32)
  # The Windows program ships as a zip instead (cmake/windows.cmake).
  return()
endif()
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(DUNMAREL_PRIVATE_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/dunmarel")
else()
  set(DUNMAREL_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/dunmarel")
endif()

if(DUNMAREL_GUI)
  # The window names its desktop entry with it, so the desktop matches window and entry.
  target_compile_definitions(app PRIVATE DUNMAREL_APP_ID="${DUNMAREL_APP_ID}")

  file(RELATIVE_PATH _lib_from_bin "/${CMAKE_INSTALL_BINDIR}" "/${DUNMAREL_PRIVATE_LIBDIR}")
  set_target_properties(ostrevane PROPERTIES INSTALL_RPATH "$ORIGIN/${_lib_from_bin}")

  install(TARGETS ostrevane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS app LIBRARY DESTINATION ${DUNMAREL_PRIVATE_LIBDIR} NAMELINK_SKIP)
  # The network module sits beside libapp.so, where the core loads it from; its own run path
  # finds libapp.so there too (for the package's dependency scan and ldd).
  set_target_properties(app-network PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS app-network LIBRARY DESTINATION ${DUNMAREL_PRIVATE_LIBDIR} NAMELINK_SKIP)
  add_dependencies(ostrevane app-network)
  # The QR reader likewise, loaded from beside libapp.so when the first picture is read.
  install(TARGETS app-qr LIBRARY DESTINATION ${DUNMAREL_PRIVATE_LIBDIR} NAMELINK_SKIP)
  add_dependencies(ostrevane app-qr)
  if(TARGET app-camera)
    set_target_properties(app-camera PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS app-camera LIBRARY DESTINATION ${DUNMAREL_PRIVATE_LIBDIR} NAMELINK_SKIP)
    add_dependencies(ostrevane app-camera)
  endif()

  set(_data "${CMAKE_CURRENT_SOURCE_DIR}/data")
  install(FILES "${_data}/${DUNMAREL_APP_ID}.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES "${_data}/icons/${DUNMAREL_APP_ID}.svg"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES "${_data}/${DUNMAREL_APP_ID}.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES "${_data}/polkit/${DUNMAREL_APP_ID}.confirm-approval.policy"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
endif()

# ---- the Debian package
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "dunmarel")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Dunmarel")
set(CPACK_PACKAGE_CONTACT "Dunmarel maintainers <maintainers@dunmarel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop companion of the Ostrevane web-security product")
set(CPACK_PACKAGE_DESCRIPTION
    "Dunmarel pairs with self-hosted Ostrevane shields and Corvel cloud accounts, shows their\n"
    "dashboards and live attacks, bans attackers, approves sensitive operations, keeps the\n"
    "incident register and raises alerts while it runs. A demonstration shield is built in.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://dunmarel.invalid/")
# Libraries the binaries link come from dpkg-shlibdeps; what Qt loads at run time does not show
# there: the platform plugins (X11, Wayland) are a package of their own, and the crypto
# library (libcrypto.so.3) is loaded when first needed rather than linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${DUNMAREL_PRIVATE_LIBDIR}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libssl3")
# The Secret Service keeps pairings across runs; without one they last for the run only.
# WebP pictures of pairing codes are read through Qt's image format plugins; cameras through
# GStreamer's video-for-Linux source.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, qt6-image-formats-plugins")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "polkitd, gstreamer1.0-plugins-good")
include(CPack)

# The package built, checked and started from a fresh root (where the packaging tools exist).
find_program(DUNMAREL_DPKG_DEB dpkg-deb)
if(DUNMAREL_GUI AND DUNMAREL_DPKG_DEB AND CMAKE_CPACK_COMMAND)
  add_test(NAME package
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/package/check_package.sh
                   ${CMAKE_BINARY_DIR} ${DUNMAREL_APP_ID} ${PROJECT_VERSION})
  set(_package_env "QT_QPA_PLATFORM=offscreen")
  if(DUNMAREL_SANITIZE)
    # The installed program is checked like every test: reports fail it, system leaks excepted.
    list(APPEND _package_env
      "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1"
      "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/sanitizers/lsan.supp:print_suppressions=0")
  endif()
  set_tests_properties(package PROPERTIES ENVIRONMENT "${_package_env}" TIMEOUT 300)
endif()
