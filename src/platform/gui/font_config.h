#pragma once

#include <thread>

// Fontconfig reads and parses the system's whole font configuration the first time a font is
// looked up (several milliseconds, on the interface thread). This starts that reading on a
// thread of its own, as early as a run can, so the first font finds it done. Where there is no
// fontconfig it does nothing.
class FontConfigWarmUp {
public:
    FontConfigWarmUp();
    // Waits for the reading (it never blocks for long: it is the same work the first font does).
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp &) = delete;
    FontConfigWarmUp &operator=(const FontConfigWarmUp &) = delete;

private:
    std::thread m_thread;
};
