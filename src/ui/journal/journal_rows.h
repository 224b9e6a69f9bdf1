#pragma once

#include <QDateTime>
#include <QList>

#include "base/app_api.h"
#include "journal/journal_entry.h"
#include "ui/kit/row_list.h"

class QPainter;

// What the journal's rows hold, paint and read.
class JournalRowModel {
public:
    static constexpr int rowHeight = 78;

    int rowCount() const { return int(m_entries.size()); }
    const JournalEntry &entry(int row) const { return m_entries[row]; }
    const QList<JournalEntry> &entries() const { return m_entries; }
    // Times are worded against `now` (today's show the hour alone).
    void setNow(const QDateTime &now) { m_now = now; }

    void set(QList<JournalEntry> entries) { m_entries = std::move(entries); }
    void append(const QList<JournalEntry> &older) { m_entries += older; }
    void prepend(const QList<JournalEntry> &newer) { m_entries = newer + m_entries; }

    // Title and what became of it; the time, pairing and kind; the body.
    void paintRow(QPainter &painter, int row, const QRect &rect, const Ost::RowState &state) const;
    QString rowName(int row) const;
    // The line under the title: "14:05 · Boutique · Attaque".
    QString metaLine(int row) const;

private:
    QList<JournalEntry> m_entries;
    QDateTime m_now = QDateTime::currentDateTime();
};

// The colour of an entry's dot: amber for approvals and unreachable pairings, red for
// incidents and strong attacks, violet for throttling, orange for the rest of the attacks.
QColor journalDotColor(const JournalEntry &entry);

// The journal's entries as rows of the kit's list: only the rows in view are painted, whatever
// their number; Enter, Space, a click or the row's press action opens one. Near its end (in
// view, or the keyboard's row) it asks for more.
class APP_API JournalRows : public Ost::RowList, private Ost::RowModel {
    Q_OBJECT
public:
    explicit JournalRows(QWidget *parent = nullptr);

    JournalRowModel &model() { return m_model; }
    const JournalRowModel &model() const { return m_model; }
    // The model's rows changed: `insertedAtTop` new ones came before those shown (the keyboard's
    // row stays on its entry), else the rows may all be new.
    void rowsChanged(int insertedAtTop = 0);

Q_SIGNALS:
    void nearEnd();

private:
    int rowCount() const override { return m_model.rowCount(); }
    void paintRow(QPainter &painter, int row, const QRect &rect, const Ost::RowState &state) const override;
    QString rowName(int row) const override { return m_model.rowName(row); }
    bool rowsOpen() const override { return true; }
    void askNearEnd(int row) const;

    JournalRowModel m_model;
    mutable bool m_asked = false;
};
