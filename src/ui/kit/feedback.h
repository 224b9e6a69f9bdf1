#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "base/app_api.h"
#include "ui/kit/buttons.h"
#include "ui/kit/styles.h"
#include "ui/kit/text.h"

class QHBoxLayout;
class QVBoxLayout;
class QVariantAnimation;

// Things that float over a window (dialogs, sheets, the large view, snack bars) and progress.
namespace Ost {

// A modal layer over the whole window of `context`: a barrier that dims what is below and
// swallows its input, and a panel placed by the subclass. Escape and (when allowed) a tap on
// the barrier close it with result 0. Closing animates out, emits finished() once and deletes
// the overlay. Keyboard focus stays inside while it is open.
class APP_API Overlay : public QWidget {
    Q_OBJECT
public:
    explicit Overlay(QWidget *context);
    ~Overlay() override;

    // Shows the overlay (animated) and moves the focus into its panel.
    void open();
    // Closes with `result`; later calls do nothing.
    void close(int result = 0);
    bool isClosing() const { return m_closing; }

    void setBarrierDismissible(bool dismissible) { m_dismissible = dismissible; }
    void setBarrierOpacity(qreal opacity);  // black at this opacity; 0.5 unless told
    void setAnimationMs(int ms) { m_animationMs = ms; }

    // The open overlays of `window`, bottom to top.
    static QList<Overlay *> openIn(const QWidget *window);

Q_SIGNALS:
    void finished(int result);

protected:
    // The panel's rectangle for the overlay's current size.
    virtual QRect panelRect() const = 0;
    // Moves the panel for animation progress `t` (0 hidden, 1 shown); default: fade only.
    virtual void placePanel(qreal t);
    QWidget *panelWidget() const { return m_panel; }
    qreal progress() const { return m_t; }

    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void resizeEvent(QResizeEvent *) override;

    QWidget *m_panel;

private:
    void animateTo(qreal target);
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_focusBefore;
    QVariantAnimation *m_animation;
    qreal m_t = 0;
    qreal m_barrier = 0.5;
    bool m_dismissible = true;
    bool m_closing = false;
    int m_animationMs = 180;
    int m_result = 0;
};

// Centred dialog: card surface, corner radius 24, title in headline small, message in body
// medium (strong line colour), extra content, then actions at the end of the last row. Sizes
// from `style`.
class Dialog : public Overlay {
    Q_OBJECT
public:
    Dialog(QWidget *context, const QString &title, const QString &message = {},
           const SheetStyle &style = SheetStyle::dialog());

    void setMessage(const QString &message);
    // Content between the message and the actions.
    QVBoxLayout *body() const { return m_body; }
    // Adds an action; clicking it closes the dialog with `result`.
    Button *addAction(const QString &label, Button::Kind kind, int result);
    void setMaxWidth(int width) { m_maxWidth = width; }

protected:
    QRect panelRect() const override;
    void placePanel(qreal t) override;

private:
    Text *m_title;
    Text *m_message;
    QVBoxLayout *m_body;
    QHBoxLayout *m_actions;
    SheetStyle m_style;
    int m_maxWidth;
};

// Asks a yes/no question; `done(true)` only for the confirm action, `done(false)` for cancel,
// Escape and a tap beside the dialog. `done` is not called if the dialog is destroyed unclosed.
Dialog *confirm(QWidget *context, const QString &title, const QString &message, const QString &confirmLabel,
                std::function<void(bool)> done, const QString &cancelLabel = QStringLiteral("Annuler"),
                bool destructive = false);

// Modal sheet that slides up from the bottom of the window: card surface, top corners radius
// 24, a drag handle, at most 640 wide and 85 % of the window high (SheetStyle::bottomSheet()).
class BottomSheet : public Overlay {
    Q_OBJECT
public:
    explicit BottomSheet(QWidget *context, const QString &title = {},
                         const SheetStyle &style = SheetStyle::bottomSheet());
    QVBoxLayout *body() const { return m_body; }

protected:
    QRect panelRect() const override;
    void placePanel(qreal t) override;

private:
    QVBoxLayout *m_body;
    SheetStyle m_style;
};

// Shows `panel` alone over the window of `context`, 28 from each side, on a transparent
// background over a barrier of black at 60 %; appears over 100 ms with a decelerating curve.
// A tap on the barrier closes it; so does Escape, and so should the panel's own close control
// (connect its ExpandButton to close()).
class LargeView : public Overlay {
    Q_OBJECT
public:
    LargeView(QWidget *context, QWidget *panel);
    static constexpr int inset = 28;
    QWidget *content() const { return m_content; }

protected:
    QRect panelRect() const override;

private:
    QWidget *m_content;
};
LargeView *openLarge(QWidget *context, QWidget *panel);

// Floating message at the bottom of `host`: ink background, "InterTight" 15 in the background
// colour, optional action in the accent, corner radius 14 (SnackBarStyle). One at a time per
// host: a new one replaces the one shown. Disappears after its duration, on its action, or on
// close().
class APP_API SnackBar : public QWidget {
    Q_OBJECT
public:
    QString text() const { return m_text->text(); }
    QAbstractButton *action() const { return m_action; }
    bool isClosing() const { return m_closing; }
    void close();

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend SnackBar *showSnackBar(QWidget *, const QString &, int, const QString &, std::function<void()>);
    SnackBar(QWidget *host, const QString &text, const QString &actionLabel, std::function<void()> action,
             const SnackBarStyle &style);
    void place();

    SnackBarStyle m_style;
    Text *m_text;
    QAbstractButton *m_action = nullptr;
    std::function<void()> m_onAction;
    QVariantAnimation *m_fade;
    bool m_closing = false;
};

inline constexpr int snackBarMs = 4000;
SnackBar *showSnackBar(QWidget *host, const QString &text, int ms = snackBarMs, const QString &actionLabel = {},
                       std::function<void()> action = {});
// The snack bar shown over `host` now, or null.
SnackBar *currentSnackBar(const QWidget *host);
// Keeps `bottom` px free under the snack bars of `host` (a bottom navigation bar showing).
void setSnackBarInset(QWidget *host, int bottom);

// Linear progress: accent bar on a raised-surface track, 4 high (ProgressStyle). Without a
// value it runs indeterminately.
class ProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget *parent = nullptr);
    void setValue(std::optional<qreal> fraction);  // 0..1, nullopt: indeterminate
    void setStyle(const ProgressStyle &style);
    const ProgressStyle &style() const { return m_style; }
    QSize sizeHint() const override { return {160, m_style.height}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    std::optional<qreal> m_value;
    ProgressStyle m_style = ProgressStyle::standard();
    QVariantAnimation *m_run;
};

// Circular indeterminate progress in the accent colour.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int diameter = 32, QWidget *parent = nullptr);
    void setColor(Tint color);
    void setStyle(const ProgressStyle &style);
    const ProgressStyle &style() const { return m_style; }
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    int m_diameter;
    ProgressStyle m_style = ProgressStyle::standard();
    Tint m_color = m_style.fill;
    QVariantAnimation *m_run;
};

// What a view shows before it has data: a centred spinner, or a centred sentence.
class Placeholder : public QWidget {
    Q_OBJECT
public:
    explicit Placeholder(QWidget *parent = nullptr);  // spinner
    explicit Placeholder(const QString &message, QWidget *parent = nullptr);
    void showSpinner();
    void showMessage(const QString &message);
    bool spinning() const;
    QString message() const;

private:
    Spinner *m_spinner;
    Text *m_text;
};

}  // namespace Ost
