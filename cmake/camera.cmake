# The camera as a module of its own, libapp-camera.so beside libapp.so, built when Qt Multimedia
# is there. The interface loads it only where the kernel shows a video device
# (src/platform/gui/camera.cpp): a run without a camera never maps Qt Multimedia. Without the
# module, no scan control shows.

find_package(Qt6 6.4 QUIET COMPONENTS Multimedia)
if(NOT Qt6Multimedia_FOUND)
  message(STATUS "Qt Multimedia not found: no camera scanning")
  return()
endif()
file(GLOB CAMERA_SOURCES CONFIGURE_DEPENDS src/camera/module/*.cpp src/camera/module/*.h)
add_library(app-camera SHARED ${CAMERA_SOURCES})
target_link_libraries(app-camera PUBLIC app PRIVATE Qt6::Multimedia)
set_target_properties(app-camera PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:app>
  RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:app>)
target_compile_definitions(app PRIVATE DUNMAREL_CAMERA_MODULE="$<TARGET_FILE_NAME:app-camera>")
