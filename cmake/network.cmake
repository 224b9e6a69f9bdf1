# The HTTP client over QtNetwork as a module of its own, libapp-network.so beside libapp.so. The
# core loads it on the first newNetworkTransport() (src/net/network_module.h), so a run that never
# talks to a server never maps QtNetwork, Kerberos, libproxy and the rest. Included once `app`
# exists: the module takes its base classes and error types from it.

file(GLOB NETWORK_SOURCES CONFIGURE_DEPENDS src/net/module/*.cpp src/net/module/*.h)
add_library(app-network SHARED ${NETWORK_SOURCES})
target_link_libraries(app-network PUBLIC app PRIVATE Qt6::Network)
# The core finds it under this name in its own directory, and nowhere else.
target_compile_definitions(appcore PRIVATE DUNMAREL_NETWORK_MODULE="$<TARGET_FILE_NAME:app-network>")
set_target_properties(app-network PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:app>
  RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:app>)

if(WIN32)
  # Later launches reach the running one through QLocalSocket there (a named pipe).
  target_link_libraries(appcore PUBLIC Qt6::Network)
endif()
