/*
 * Holds the one language choice of the process and turns numbers, elapsed times and the shield's
 * words into display text. langText() reads the choice through isEn() at each call, so text
 * already built keeps its language. The relative times and the Ost wordings never look at that
 * choice: they are French whatever the language is.
 */
#include "base/lang.h"

#include <limits>

AppLang &AppLang::instance()
{
    // Lives for the whole process; never freed, so no static-destruction order with the app.
    static AppLang *const lang = new AppLang;
    return *lang;
}

bool AppLang::set(const QString &lang)
{
    if (lang != u"fr" && lang != u"en")
        return false;
    if (lang != m_value) {
        m_value = lang;
        // The new value is stored before the signal goes out, so a slot that calls isEn() or
        // langText() already gets the new language.
        Q_EMIT changed(m_value);
    }
    return true;
}

AppLang &appLang()
{
    return AppLang::instance();
}

bool isEn()
{
    return appLang().value() == u"en";
}

QString langText(const QString &fr, const QString &en)
{
    return isEn() ? en : fr;
}

QString fmt(qint64 n)
{
    const QString digits = QString::number(n);
    const qsizetype len = digits.size();
    QString out;
    out.reserve(len + len / 3);
    for (qsizetype i = 0; i < len; ++i) {
        // 1234567 has 7 characters, so separators go in before i = 1 and i = 4, where 6 and 3
        // characters remain: 1 234 567. The i > 0 test keeps 123 from starting with one.
        if (i > 0 && (len - i) % 3 == 0)
            out += QChar(0x202F);
        out += digits.at(i);
    }
    return out;
}

namespace {

// now - time in milliseconds, saturated instead of overflowing for far-apart dates.
qint64 elapsedMs(const QDateTime &time, const QDateTime &now)
{
    const qint64 a = now.toMSecsSinceEpoch();
    const qint64 b = time.toMSecsSinceEpoch();
    constexpr qint64 hi = std::numeric_limits<qint64>::max();
    constexpr qint64 lo = std::numeric_limits<qint64>::min();
    // Subtracting a negative b can pass the maximum. The test is turned round to hi + b, which
    // cannot overflow because b is negative; the next test mirrors it for a positive b.
    if (b < 0 && a > hi + b)
        return hi;
    if (b > 0 && a < lo + b)
        return lo;
    return a - b;
}

} // namespace

QString ago(const std::optional<QDateTime> &time, const QDateTime &now)
{
    if (!time || !time->isValid() || !now.isValid())
        return QString();
    // The clock has millisecond resolution, so dividing the millisecond difference truncates
    // toward zero exactly as the microsecond difference would.
    const qint64 ms = elapsedMs(*time, now);
    const qint64 s = ms / 1000;
    // A time later than now gives a negative count and reads as 0 s.
    if (s <= 59)
        return QStringLiteral("il y a %1 s").arg(qMax<qint64>(s, 0));
    if (s < 3600)
        return QStringLiteral("il y a %1 min").arg(ms / 60000);
    // 86399 s still reads as 23 h; 86400 s is the first to read as 1 j.
    if (s > 86399)
        return QStringLiteral("il y a %1 j").arg(ms / 86400000);
    return QStringLiteral("il y a %1 h").arg(ms / 3600000);
}

QString ago(const std::optional<QDateTime> &time)
{
    return ago(time, QDateTime::currentDateTime());
}

namespace Ost {

quint32 level(const QString &word)
{
    if (word == u"block" || word == u"ban" || word == u"banned" || word == u"critical"
        || word == u"high")
        return 0xFFE5484D; // red
    if (word == u"challenge" || word == u"medium")
        return 0xFFE6A23C; // amber
    if (word == u"throttle")
        return 0xFF8E85F0; // violet
    // Words not listed above end here, "allow" and "low" among them.
    return 0xFF9E9E9E; // neutral grey
}

QString levelFr(const QString &word)
{
    if (word == u"block")
        return QStringLiteral("bloqué");
    if (word == u"challenge")
        return QStringLiteral("défi");
    if (word == u"throttle")
        return QStringLiteral("ralenti");
    if (word == u"allow")
        return QStringLiteral("observé");
    if (word == u"ban")
        return QStringLiteral("banni");
    if (word == u"money")
        return QStringLiteral("fraude paiement");
    // An unknown word is shown as received rather than hidden.
    return word;
}

QString severityFr(const QString &word)
{
    if (word == u"critical")
        return QStringLiteral("CRITIQUE");
    if (word == u"high")
        return QStringLiteral("ÉLEVÉ");
    if (word == u"medium")
        return QStringLiteral("MOYEN");
    if (word == u"low")
        return QStringLiteral("FAIBLE");
    if (word == u"info")
        return QStringLiteral("INFO");
    return word.toUpper();
}

} // namespace Ost
