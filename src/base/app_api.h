#pragma once

#include <QtGlobal>

// Marks the classes whose signals are reached from outside the app library (the network module,
// the tests). A pointer to a signal is compared by address, and a DLL's function has one address
// only where it is imported as such: elsewhere each module would take that of its own jump to it.
// Everything else the library holds is exported as a whole (cmake/windows.cmake).
#if defined(Q_OS_WIN)
#if defined(APP_BUILDING_LIBRARY)
#define APP_API Q_DECL_EXPORT
#else
#define APP_API Q_DECL_IMPORT
#endif
#else
#define APP_API
#endif
