#pragma once

#ifdef _WIN32

// The Windows entry: the console when a debugger started us, the thread's COM apartment around
// the run, and the run itself with the process's own arguments. Returns the exit status.
int hostMain();

#endif
