#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <optional>

#include "base/app_api.h"

// The language of the bilingual texts: "fr" or "en". Starts at "fr" on every run and is never
// stored. Texts are picked when a screen is built, so a change shows at the next rebuild.
class APP_API AppLang : public QObject {
    Q_OBJECT
public:
    static AppLang &instance();

    QString value() const { return m_value; }
    // Accepts "fr" or "en" only; anything else leaves the language as it was and returns false.
    // Emits changed() only when the value really changes.
    bool set(const QString &lang);

Q_SIGNALS:
    void changed(const QString &lang);

private:
    AppLang() = default;
    QString m_value = QStringLiteral("fr");
};

AppLang &appLang();

bool isEn();

// Picks the English text when the language is "en", the French one otherwise. Not named tr:
// inside a QObject a bare tr(...) would find QObject::tr and quietly return the French text.
QString langText(const QString &fr, const QString &en);

// Decimal text with U+202F between groups of three, counted from the right over the whole text,
// sign included: -123 gives "-\u202F123".
QString fmt(qint64 n);

// French relative time ("il y a 5 min"); "" when the time is absent or invalid.
QString ago(const std::optional<QDateTime> &time);
QString ago(const std::optional<QDateTime> &time, const QDateTime &now);

// Fixed wording and colours of the shield's action and severity words (exact, case-sensitive).
namespace Ost {
// An ARGB colour (0xAARRGGBB), so the core needs no graphics type.
quint32 level(const QString &word);
QString levelFr(const QString &word);
QString severityFr(const QString &word);
}
