#include "host_windows.h"

#ifdef _WIN32

#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "ui/app_main.h"

int hostMain()
{
    // Started from a console, we write there; started by a debugger without one, we get our own.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent() && AllocConsole()) {
        std::FILE *ignored = nullptr;
        freopen_s(&ignored, "CONOUT$", "w", stdout);
        freopen_s(&ignored, "CONOUT$", "w", stderr);
        std::ios::sync_with_stdio();
    }
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // The C runtime's own argument vector, untouched: handed exactly that, Qt reads the arguments
    // from the wide command line (UTF-16, so nothing outside the ANSI code page is lost) and the
    // logic gets them in order, the program path first.
    const int status = runApp(__argc, __argv);
    if (SUCCEEDED(com))
        CoUninitialize();
    return status;
}

#endif
