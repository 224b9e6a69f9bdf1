#include "platform/autostart.h"

#include "base/errors.h"

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include "platform/autostart_xdg.h"
#endif

namespace {

// Where the platform has no way offered here: the option is shown as unavailable.
class NoAutostart : public Autostart {
public:
    bool supported() const override { return false; }
    bool enabled() const override { return false; }
    void enable(const QString &) override { throw PlatformError(QStringLiteral("not available on this system")); }
    void disable() override {}
};

}  // namespace

std::unique_ptr<Autostart> makeAutostart()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    return std::make_unique<XdgAutostart>();
#else
    return std::make_unique<NoAutostart>();
#endif
}
