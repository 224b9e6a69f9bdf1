#pragma once

// Runs Dunmarel: start-up in order (store, consent, screen tree, then alerts), then the event loop.
// Returns the process's exit status.
int runApp(int argc, char **argv);

// False when no display server can be reached (the program then says so and stops).
bool displayAvailable();
