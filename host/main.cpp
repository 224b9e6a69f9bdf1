// The executable the user starts: everything it shows and does lives in the app library.
#include "ui/app_main.h"

#ifdef _WIN32
#include <windows.h>

#include "host_windows.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return hostMain(); }
#else
int main(int argc, char **argv) { return runApp(argc, argv); }
#endif
