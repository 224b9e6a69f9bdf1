#pragma once

// The run's log lines that start with a prefix, kept from construction to destruction (one
// at a time); every line still goes on to the handler that was there before.

#include <QString>
#include <QStringList>
#include <QtGlobal>

class LogLines {
public:
    explicit LogLines(QString prefix)
    {
        s_prefix = std::move(prefix);
        s_lines.clear();
        s_previous = qInstallMessageHandler(&LogLines::handle);
    }
    ~LogLines() { qInstallMessageHandler(s_previous); }
    LogLines(const LogLines &) = delete;
    LogLines &operator=(const LogLines &) = delete;

    // The lines kept that contain `text`.
    QStringList containing(const QString &text) const { return s_lines.filter(text); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (text.startsWith(s_prefix))
            s_lines.append(text);
        if (s_previous)
            s_previous(type, context, text);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QString s_prefix;
    static inline QStringList s_lines;
};
