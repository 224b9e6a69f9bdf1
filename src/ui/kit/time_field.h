#pragma once

#include <QTime>
#include <QWidget>

#include "base/app_api.h"
#include "ui/kit/styles.h"
#include "ui/kit/text.h"

class QTimeEdit;

namespace Ost {

// A time of day typed or stepped from the keyboard (arrows change the part under the cursor),
// in the look of a TextField: card surface, outline of radius 14 (ink when focused), the label
// muted above "HH:mm". The inner QTimeEdit carries the label as its accessible name.
class APP_API TimeField : public QWidget {
    Q_OBJECT
public:
    explicit TimeField(const QString &label, QTime time = QTime(0, 0), QWidget *parent = nullptr);

    QTimeEdit *edit() const { return m_edit; }
    QTime time() const;
    void setTime(const QTime &time);
    void setStyle(const FieldStyle &style);
    const FieldStyle &style() const { return m_style; }

Q_SIGNALS:
    void timeChanged(const QTime &time);

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Text *m_label;
    QTimeEdit *m_edit;
    QWidget *m_box;
    FieldStyle m_style = FieldStyle::standard();
};

}  // namespace Ost
