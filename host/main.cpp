// The executable the user starts: everything it shows and does lives in the app library.
#include "ui/app_main.h"

int main(int argc, char **argv) { return runApp(argc, argv); }
