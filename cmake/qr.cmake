# The QR reader (ZXing) as a module of its own, libapp-qr.so beside libapp.so. The core loads it
# when the first picture is read (src/qr/qr_module.h), so a run that reads none never maps ZXing.
# It speaks plain C (src/qr/module/qr_abi.h) and links nothing of ours or of Qt.

# Debian 12 has 1.4; the Windows SDK 2.3 (scripts/windows/build-extras.sh), whose reading API
# keeps 1.4's apart from one name (src/qr/module/qr_reader.cpp).
find_package(ZXing REQUIRED)
if(ZXing_VERSION VERSION_LESS 1.4)
  message(FATAL_ERROR "ZXing ${ZXing_VERSION} found, 1.4 or later needed")
endif()
add_library(app-qr SHARED src/qr/module/qr_reader.cpp src/qr/module/qr_abi.h)
target_link_libraries(app-qr PRIVATE ZXing::ZXing)
set_target_properties(app-qr PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:app>
  RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:app>)
# The core finds it under this name in its own directory, and nowhere else.
target_compile_definitions(appcore PRIVATE DUNMAREL_QR_MODULE="$<TARGET_FILE_NAME:app-qr>")
