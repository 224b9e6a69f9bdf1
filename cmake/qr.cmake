# The QR reader (ZXing) as a module of its own, libapp-qr.so beside libapp.so. The core loads it
# when the first picture is read (src/qr/qr_module.h), so a run that reads none never maps ZXing.
# It speaks plain C (src/qr/module/qr_abi.h) and links nothing of ours or of Qt.

find_package(ZXing 1.4 REQUIRED)
add_library(app-qr SHARED src/qr/module/qr_reader.cpp src/qr/module/qr_abi.h)
target_link_libraries(app-qr PRIVATE ZXing::ZXing)
set_target_properties(app-qr PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:app>
  RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:app>)
# The core finds it under this name in its own directory, and nowhere else.
target_compile_definitions(appcore PRIVATE DUNMAREL_QR_MODULE="$<TARGET_FILE_NAME:app-qr>")
