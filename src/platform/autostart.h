#pragma once

#include <QString>

#include <memory>

// Starting the program when the user's session opens.
class Autostart {
public:
    virtual ~Autostart() = default;
    virtual bool supported() const = 0;
    virtual bool enabled() const = 0;
    // Throws PlatformError when the entry could not be written; nothing half-written stays.
    virtual void enable(const QString &program) = 0;
    // Throws PlatformError when an existing entry could not be removed.
    virtual void disable() = 0;
};

// The one place that chooses this platform's way; never null.
std::unique_ptr<Autostart> makeAutostart();
