/*
 * Gives the wording for the platform the program is built for: the preprocessor picks one constant
 * table, and the functions below read its fields. A system that is neither Windows nor macOS gets
 * the Linux words.
 */
#include "platform/labels.h"

namespace {

// The tables fill these fields by position, so a new order here must be followed in all three;
// swapped strings would still compile.
struct Labels {
    const char16_t *deviceLabel;
    const char16_t *deviceNoun;
    const char16_t *thisDevice;
    const char16_t *pasteLabel;
    const char16_t *platformName;
    bool applePush;
};

#if defined(Q_OS_WIN)
constexpr Labels kLabels{u"PC Windows", u"cet ordinateur", u"Cet ordinateur",
                         u"Coller le code de jumelage", u"windows", false};
#elif defined(Q_OS_MACOS)
constexpr Labels kLabels{u"Mac", u"ce Mac", u"Ce Mac", u"Coller le code de jumelage", u"macos", true};
#else
constexpr Labels kLabels{u"PC Linux", u"cet ordinateur", u"Cet ordinateur",
                         u"Coller le code de jumelage", u"linux", false};
#endif

} // namespace

QString deviceLabel() { return QString::fromUtf16(kLabels.deviceLabel); }
QString deviceNoun() { return QString::fromUtf16(kLabels.deviceNoun); }
QString thisDevice() { return QString::fromUtf16(kLabels.thisDevice); }
QString pasteLabel() { return QString::fromUtf16(kLabels.pasteLabel); }
QString platformName() { return QString::fromUtf16(kLabels.platformName); }
bool applePush() { return kLabels.applePush; }
bool localAlerts() { return !kLabels.applePush; }
