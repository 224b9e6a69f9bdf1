#pragma once

class QWindow;

// Matches the native title bar to the system's light or dark choice where the program draws on
// a system that needs telling (Windows); elsewhere the window manager draws it and this does
// nothing. Call once the window exists and again when the system colours change.
void applyTitleBarTheme(QWindow *window);
