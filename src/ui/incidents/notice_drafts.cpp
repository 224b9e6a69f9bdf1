/*
 * Fetches the draft of one notice in a chosen language, shows it read-only, and lets the reader
 * copy it or hand it on as a text file. setLanguage moves the language control and starts load,
 * which clears the old state, waits for the server, then stores a text or an error. refresh turns
 * that state into what is visible, so it has to follow each change of m_draft or m_error. A stored
 * draft always belongs to m_lang, because load changes the language and empties the draft before
 * it waits; share relies on this when it names the file.
 */
#include "ui/incidents/notice_drafts.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include "base/errors.h"
#include "incidents/file_export.h"
#include "incidents/incident_editing.h"
#include "ui/incidents/incidents_screen.h"
#include "ui/kit/buttons.h"
#include "ui/kit/feedback.h"
#include "ui/kit/layout.h"
#include "ui/kit/nav.h"
#include "ui/navigation.h"

using namespace Ost;
using namespace Qt::StringLiterals;

DraftScreen::DraftScreen(std::shared_ptr<IncidentRoutes> routes, QString id, QString stage, QWidget *parent)
    : Surface(Role::Background, parent), m_routes(std::move(routes)), m_id(std::move(id)), m_stage(std::move(stage))
{
    setObjectName(u"draftScreen"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = new TopBar(noticeStageLabel(m_stage), this);
    m_bar->setBackVisible(true);
    connect(m_bar, &TopBar::back, this, [this] {
        if (Navigator *nav = Navigator::root())
            nav->close(this);
    });
    m_share = new IconButton(Icon::Share, u"Partager"_s, m_bar);
    m_copy = new IconButton(Icon::Copy, u"Copier"_s, m_bar);
    connect(m_share, &QAbstractButton::clicked, this, &DraftScreen::share);
    connect(m_copy, &QAbstractButton::clicked, this, &DraftScreen::copy);
    m_bar->addAction(m_share);
    m_bar->addAction(m_copy);
    outer->addWidget(m_bar);

    auto *column = new QWidget;
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(12);
    // The segments take the order of draftLanguages(), so a segment's index is also that of its
    // language code. The handler below and setLanguage both convert through this index.
    QStringList labels;
    for (const auto &lang : draftLanguages())
        labels << lang.second;
    m_languages = new SegmentedButton(labels, column);
    col->addWidget(m_languages, 0, Qt::AlignLeft);
    connect(m_languages, &SegmentedButton::currentChanged, this,
            [this](int index) { setLanguage(draftLanguages().value(index).first); });
    m_errorText = new Text(QString(), Ost::text(TextRole::BodyMedium).withColor(Signal::red), column);
    m_errorText->setObjectName(u"draftError"_s);
    col->addWidget(m_errorText);
    // Progress and draft view share the column's stretch, but refresh never shows both, and a
    // hidden widget gets no room in the layout. Whichever is visible fills the height.
    m_progress = new Placeholder(column);
    col->addWidget(m_progress, 1);
    m_note = new Text(u"Brouillon à reporter dans le canevas de la Commission bancaire. Complétez les passages entre "
                      u"crochets avant l’envoi."_s,
                      Ost::text(TextRole::BodySmall).withColor(Role::Muted), column);
    col->addWidget(m_note);
    m_view = new QTextEdit(column);
    m_view->setObjectName(u"draftText"_s);
    m_view->setAccessibleName(u"Brouillon"_s);
    m_view->setReadOnly(true);
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setFont(mono(12.5).font());
    col->addWidget(m_view, 1);
    outer->addWidget(boundedColumn(column, 760, this), 1);
    paintView();
    refresh();
    // Runs inside the constructor up to its first real wait and calls refresh on the way, so each
    // widget that refresh touches must exist by now.
    load(m_lang);
}

QString DraftScreen::fileName() const { return draftFileName(m_id, m_stage, m_lang); }

void DraftScreen::setLanguage(const QString &lang)
{
    const QList<QPair<QString, QString>> langs = draftLanguages();
    int index = -1;
    for (int i = 0; i < langs.size(); ++i)
        if (langs[i].first == lang)
            index = i;
    // A code that is not in the list leaves the control, the draft and m_lang as they were.
    if (index < 0)
        return;
    m_languages->setCurrent(index);
    // Choosing the current language again sends no request once its fetch has ended, even if it
    // ended in an error. Drafts are not kept per language: going from "fr" to "en" and back
    // fetches "fr" twice.
    if (lang == m_lang && (m_draft || !m_error.isEmpty()))
        return;
    load(lang);
}

// The language is taken by value because the coroutine outlives the call: a reference could dangle
// by the time the answer arrives.
QCoro::Task<> DraftScreen::load(QString lang)
{
    QPointer<DraftScreen> self(this);
    // The coroutine's own share keeps the routes alive if the screen is closed during the wait.
    std::shared_ptr<IncidentRoutes> routes = m_routes;
    m_lang = lang;
    m_draft.reset();
    m_error.clear();
    refresh();
    std::optional<QString> got;
    QString failure;
    try {
        got = co_await routes->incidentDraft(m_id, m_stage, lang);
    } catch (const std::exception &e) {
        // Both handlers write to a local only, since `this` may be gone when they run. Members are
        // touched again after the check below.
        failure = incidentFailureText(e);
    } catch (...) {
        failure = u"Le serveur ne répond pas."_s;
    }
    // Example: "bi" is being fetched when "fr" is chosen, so m_lang is "fr" when the "bi" answer
    // lands. It is dropped without loaded(), and the "fr" fetch reports for itself.
    if (!self || self->m_lang != lang)
        co_return;  // closed, or another language was chosen meanwhile
    m_draft = got;
    m_error = got ? QString() : failure;
    refresh();
    Q_EMIT loaded();
}

void DraftScreen::refresh()
{
    const bool shown = m_draft.has_value();
    m_share->setEnabled(shown);
    m_copy->setEnabled(shown);
    m_errorText->setText(m_error);
    m_errorText->setVisible(!m_error.isEmpty());
    // Neither a draft nor an error means a fetch is under way.
    m_progress->setVisible(!shown && m_error.isEmpty());
    m_note->setVisible(shown);
    m_view->setVisible(shown);
    // setPlainText rebuilds the document, losing selection and block formats. It is skipped when
    // the text is unchanged, and the line height is merged again after each rebuild.
    if (m_view->toPlainText() != m_draft.value_or(QString())) {
        m_view->setPlainText(m_draft.value_or(QString()));
        // Line height 1.45 over the whole text.
        QTextCursor cursor(m_view->document());
        cursor.select(QTextCursor::Document);
        QTextBlockFormat block;
        block.setLineHeight(145, QTextBlockFormat::ProportionalHeight);
        cursor.mergeBlockFormat(block);
    }
}

void DraftScreen::copy()
{
    // The buttons are disabled without a draft, but copy and share are public and can be called at
    // any moment.
    if (!m_draft)
        return;
    QGuiApplication::clipboard()->setText(*m_draft);
    incidentSnack(this, u"Brouillon copié."_s);
}

void DraftScreen::share()
{
    if (!m_draft)
        return;
    bool failed = false;
    try {
        shareFile()(fileName(), u"text/plain"_s, *m_draft);
    } catch (...) {
        // The screen says it in one sentence; the reason goes to the log.
        qWarning("draft not shared: %s", qPrintable(describeException(std::current_exception())));
        failed = true;
    }
    if (failed)
        incidentSnack(this, u"Partage impossible."_s);
}

void DraftScreen::paintView()
{
    QPalette pal = m_view->palette();
    pal.setColor(QPalette::Base, color(Role::Background));
    pal.setColor(QPalette::Text, color(Role::Ink));
    pal.setColor(QPalette::Highlight, color(Role::Accent));
    m_view->setPalette(pal);
}

void DraftScreen::changeEvent(QEvent *e)
{
    // Colours set on the view's own palette do not follow the theme, so they are looked up again
    // here. Setting them sends a palette event to m_view, not to this screen, so this does not
    // loop.
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange)
        paintView();
    Surface::changeEvent(e);
}
