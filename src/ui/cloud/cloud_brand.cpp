/*
 * Draws one project's brand watch and carries its search, decisions and evidence requests to the
 * cloud session. Control runs in a loop: load() fetches a view, rebuild() discards the drawn
 * content and builds it anew from m_view, m_error, m_busy and m_expanded, and a click starts
 * act(), which normally ends in another load(). These steps are coroutines that can outlive the
 * widget, so each keeps its own copies of the session and id and checks a QPointer and m_closing
 * before touching members after an await. Two single-shot timers drive the rest: m_poll repeats
 * loads while a search runs, and m_cooldown re-enables the search button.
 */
#include "ui/cloud/cloud_brand.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QPlainTextEdit>

#include <algorithm>
#include <utility>

#include "base/errors.h"
#include "base/lang.h"
#include "cloud/cloud_brand_wording.h"
#include "cloud/cloud_session.h"
#include "ui/cloud/project_pieces.h"
#include "ui/kit/buttons.h"
#include "ui/kit/feedback.h"

using namespace Ost;
using namespace Qt::StringLiterals;
using namespace projectui;
namespace B = BrandWording;

BrandSection::BrandSection(std::shared_ptr<CloudSession> session, QString projectId, BrandTiming timing,
                           QWidget *parent)
    : Panel(B::heading(), parent),
      m_session(std::move(session)),
      m_id(std::move(projectId)),
      m_timing(std::move(timing))
{
    setObjectName(u"brandSection"_s);
    m_search = new Button(langText(u"Chercher"_s, u"Search"_s), Button::Kind::Outlined, this);
    m_search->setObjectName(u"brandSearch"_s);
    m_search->setStyle(ButtonStyle::compact());
    // Stays hidden until updateSearch() sees a loaded view that is not shared.
    m_search->hide();
    connect(m_search, &QAbstractButton::clicked, this, [this] {
        act([](CloudSession &session, const QString &id) { return session.brandRun(id); });
    });
    setTrailing(m_search);
    // Single-shot, because load() arms the next wait itself: the 5000 ms default counts from the
    // end of one load, so a slow answer cannot make timed loads pile up.
    m_poll.setSingleShot(true);
    connect(&m_poll, &QTimer::timeout, this, &BrandSection::reload);
    m_cooldown.setSingleShot(true);
    m_cooldown.setTimerType(Qt::PreciseTimer);  // a coarse one may wake before the time
    connect(&m_cooldown, &QTimer::timeout, this, &BrandSection::updateSearch);
    rebuild();
    // The first load waits for the event loop, so the creator can still connect to loaded() after
    // the constructor returns.
    QTimer::singleShot(0, this, &BrandSection::reload);
}

BrandSection::~BrandSection()
{
    // QPointers to this object are cleared only later, in the base class destructors. Until then
    // this flag is what tells a resumed coroutine, or a late rebuild(), to leave the members
    // alone.
    m_closing = true;
    m_poll.stop();
    m_cooldown.stop();
}

QDateTime BrandSection::now() const { return m_timing.clock ? m_timing.clock() : QDateTime::currentDateTime(); }

void BrandSection::setExpanded(bool expanded)
{
    // An unchanged value costs no redraw. Otherwise the cards are drawn again from the view in
    // memory, without a new load.
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    rebuild();
}

void BrandSection::reload()
{
    // Started from a timer: nothing may escape.
    [](QPointer<BrandSection> self) -> QCoro::Task<void> {
        try {
            if (self)
                co_await self->load();
        } catch (...) {
        }
    }(this);
}

QCoro::Task<void> BrandSection::load()
{
    // Taken before the await because the section may be destroyed during it; the error branch then
    // still has a live session to ask for the text.
    QPointer<BrandSection> self(this);
    const std::shared_ptr<CloudSession> session = m_session;
    const QString id = m_id;
    std::optional<BrandView> view;
    std::optional<QString> error;
    try {
        view = co_await session->brand(id);
    } catch (...) {
        error = session->fail(std::current_exception()).textOr(B::unreachable());
    }
    if (!self || self->m_closing)
        co_return;
    // Counts failed loads too, so it tells how many loads have finished, not how many succeeded.
    ++m_loads;
    if (view) {
        m_view = std::move(view);
        m_error.reset();
        // Drops a wait left over from an earlier load, for instance when a decision reloads
        // between two polls. At most one poll is pending, and none once the search has ended.
        m_poll.stop();
        if (m_view->running()) {
            m_poll.setInterval(m_timing.poll);
            m_poll.start();
        }
    } else {
        // The view read before stays shown.
        m_error = std::move(error);
    }
    // Redrawn before the signal, so a slot on loaded() finds the new content in place. Both happen
    // after a failure as well.
    rebuild();
    Q_EMIT loaded();
}

// `action` is taken by value so that it, and whatever it captured, stays alive in this frame while
// its task runs.
QCoro::Task<void> BrandSection::act(std::function<QCoro::Task<void>(CloudSession &, const QString &)> action)
{
    QPointer<BrandSection> self(this);
    const std::shared_ptr<CloudSession> session = m_session;
    const QString id = m_id;
    // Set and drawn before the await: the search button and the decision buttons are disabled
    // while the request is under way.
    m_busy = true;
    rebuild();
    bool other = false;
    std::optional<QString> message;
    try {
        co_await action(*session, id);
    } catch (...) {
        // An answered failure carries a message to show. The other kind is only remembered here,
        // since nothing of the widget may be used before the check below.
        const CloudFailure failure = session->fail(std::current_exception());
        if (failure.answered())
            message = failure.message;
        else
            other = true;
    }
    if (!self || self->m_closing)
        co_return;
    if (message)
        showSnackBar(window(), *message, snackBarMs);
    // Cleared before the reload, so the buttons come back at once and do not wait for the second
    // request.
    m_busy = false;
    rebuild();
    // Without an answer there is no reload and the view stays as it was. An answered refusal goes
    // on to load(), just as a success does.
    if (other)
        co_return;
    co_await load();
}

void BrandSection::decide(qint64 hit, const QString &state)
{
    // The hit number and the state travel as parameters, for the same reason as in reload(); act()
    // then handles the busy state, the message and the reload.
    [](QPointer<BrandSection> self, qint64 hit, QString state) -> QCoro::Task<void> {
        try {
            if (self)
                co_await self->act([hit, state](CloudSession &session, const QString &id) {
                    return session.brandDecide(id, hit, state);
                });
        } catch (...) {
        }
    }(this, hit, state);
}

// `hit` is a copy because the card it came from may be redrawn and deleted while the request runs.
QCoro::Task<void> BrandSection::evidence(BrandHit hit)
{
    QPointer<BrandSection> self(this);
    const std::shared_ptr<CloudSession> session = m_session;
    const QString id = m_id;
    BrandEvidence e;
    try {
        e = co_await session->brandEvidence(id, hit.id(), B::evidenceLang());
    } catch (...) {
        // Only an answered failure is shown, and only if the section still exists. Either way the
        // clipboard is left as it was and no dialog opens.
        const CloudFailure failure = session->fail(std::current_exception());
        if (failure.answered() && self && !self->m_closing)
            showSnackBar(self->window(), failure.message, snackBarMs);
        co_return;
    }
    if (!self || self->m_closing)
        co_return;
    // Replaces the clipboard's content before the dialog opens, so the text can be pasted whatever
    // is done with the dialog.
    QApplication::clipboard()->setText(B::evidenceClipboard(e));
    auto *dialog = new Dialog(window(), B::evidenceTitle(hit.leak()), B::evidenceBody(e.to));
    dialog->setObjectName(u"brandEvidence"_s);
    auto field = [dialog](const QString &text, const TextStyle &style, const QString &name) {
        auto *view = new QPlainTextEdit(dialog);
        view->setObjectName(name);
        view->setAccessibleName(name == u"evidenceSubject" ? langText(u"Objet"_s, u"Subject"_s)
                                                             : langText(u"Texte"_s, u"Text"_s));
        view->setPlainText(text);
        view->setReadOnly(true);
        // Read-only text that can still be selected by mouse or keyboard, so a part of it can be
        // copied.
        view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        view->setFrameShape(QFrame::NoFrame);
        view->setFont(style.font());
        return view;
    };
    auto *subject = field(e.subject, Ost::text(TextRole::BodyMedium).withWeight(600), u"evidenceSubject"_s);
    // Room for two lines plus 10 px: a line spacing of 18 gives 46. The body field below has
    // stretch 1 and takes the remaining height.
    subject->setFixedHeight(QFontMetrics(subject->font()).lineSpacing() * 2 + 10);
    dialog->body()->addWidget(subject);
    dialog->body()->addWidget(field(e.text, mono(12), u"evidenceText"_s), 1);
    dialog->addAction(u"OK"_s, Button::Kind::Filled, 1);
    m_dialog = dialog;
    dialog->open();
}

// ---- Drawing

std::optional<std::chrono::milliseconds> BrandSection::searchWakesIn() const
{
    // For an end more than a day away this is the time left in the current step, not in the whole
    // cool-down.
    if (!m_cooldown.isActive())
        return std::nullopt;
    return m_cooldown.remainingTimeAsDuration();
}

void BrandSection::updateSearch()
{
    // Sets the button from the view, the busy flag and one reading of the clock, then plans its
    // own next call if the next manual search lies ahead.
    if (m_closing)
        return;
    const QDateTime at = now();
    m_search->setVisible(m_view && !m_view->shared());
    m_search->setEnabled(m_view && B::canSearch(*m_view, m_busy, at));
    // Nothing else may redraw the section when the cool-down ends: a timer of its own wakes
    // the button then. Far ends are reached in steps a timer can hold.
    m_cooldown.stop();
    if (!m_view || m_view->shared())
        return;
    if (const auto next = m_view->nextManual(); next && *next > at) {
        // The timer takes an int of milliseconds, which ends near 24.8 days, so one step is capped
        // at 24 hours. With 36 hours to go it runs 24, comes back here, then runs 12; the call
        // after that finds the time reached and starts nothing.
        constexpr qint64 longest = qint64(24) * 3600 * 1000;
        m_cooldown.start(int(std::min(at.msecsTo(*next), longest)));
    }
}

void BrandSection::rebuild()
{
    if (m_closing)
        return;
    // The old content is hidden now and deleted from the event loop, because this often runs
    // inside the click of one of its own buttons; deleting it directly would destroy the sender
    // during its signal.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    auto *content = new QWidget(this);
    m_content = content;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    addWidget(content);

    const QDateTime at = now();
    // Comes before the early returns below, so the button follows every redraw, even without a
    // view.
    updateSearch();

    const TextStyle small = Ost::text(TextRole::BodySmall).withColor(Role::Muted);
    // The error is drawn only while no view has ever loaded. After that a failed load keeps the
    // last results on screen and error() alone tells of it.
    if (!m_view) {
        if (m_error) {
            auto *t = line(*m_error, small, content);
            t->setObjectName(u"brandError"_s);
            col->addWidget(t);
        }
        content->show();
        return;
    }
    const BrandView &view = *m_view;
    // A shared view gets a single sentence: no status, counts or cards, and updateSearch() hides
    // the button as well.
    if (view.shared()) {
        auto *t = line(B::sharedText(view.target()), prose(), content);
        t->setObjectName(u"brandShared"_s);
        col->addWidget(t);
        content->show();
        return;
    }
    auto *status = line(B::statusLine(view, at), small, content);
    status->setObjectName(u"brandStatus"_s);
    col->addWidget(status);
    if (view.running()) {
        auto *bar = new ProgressBar(content);
        bar->setObjectName(u"brandProgress"_s);
        col->addWidget(bar);
    }
    if (const auto counts = B::countsLine(view)) {
        auto *t = line(*counts, numbers(small), content);
        t->setObjectName(u"brandCounts"_s);
        col->addWidget(t);
    }
    const QList<BrandHit> hits = view.hits();
    if (const auto none = B::nothingFound(view)) {
        auto *t = line(*none, prose(), content);
        t->setObjectName(u"brandNothing"_s);
        col->addWidget(t);
    }
    // The card list and the toggle below are worked out from the same full list and flag, so they
    // must be given the same values.
    for (const BrandHit &hit : B::shownHits(hits, m_expanded))
        col->addWidget(hitCard(hit, content));
    if (const auto toggle = B::toggleText(hits, m_expanded)) {
        auto *b = new Button(*toggle, Button::Kind::Text, content);
        b->setObjectName(u"brandToggle"_s);
        b->setStyle(ButtonStyle::compact());
        connect(b, &QAbstractButton::clicked, this, [this] {
            // Redrawn once the click is over: the button goes with the old content.
            QTimer::singleShot(0, this, [this] { setExpanded(!m_expanded); });
        });
        col->addWidget(b, 0, Qt::AlignLeft);
    }
    content->show();
}

QWidget *BrandSection::hitCard(const BrandHit &hit, QWidget *parent)
{
    // The card belongs to `parent`, the current content, and goes with it at the next rebuild.
    auto *card = new Card(parent, {14, 12, 14, 12});
    card->setObjectName(u"brandHit"_s);
    QVBoxLayout *col = card->body();
    col->setSpacing(6);
    const QDateTime at = now();

    auto *labels = new QHBoxLayout;
    labels->setSpacing(10);
    const QList<QString> words = B::labels(hit);
    for (int i = 0; i < words.size(); ++i) {
        // The first label takes the colour of the risk, or StrongLine when the risk has none; the
        // labels after it are muted.
        Tint c = Role::StrongLine;
        if (i == 0) {
            if (const auto rc = B::riskColor(hit.risk()))
                c = signal(*rc);
        } else {
            c = Role::Muted;
        }
        auto *t = new Text(words[i], label(c, 10.5), card);
        t->setMaxLines(1);
        labels->addWidget(t);
    }
    labels->addStretch(1);
    col->addLayout(labels);
    auto *title = line(B::name(hit), mono(14, 600, Role::Ink), card, 2);
    title->setObjectName(u"brandName"_s);
    col->addWidget(title);
    if (const QString what = B::brandLine(hit); !what.isEmpty())
        col->addWidget(line(what, prose(), card));
    if (const QString facts = B::factsLine(hit, at); !facts.isEmpty())
        col->addWidget(line(facts, mono(11.5, 400, Role::Muted), card));
    if (const auto change = B::changeLine(hit, at))
        col->addWidget(line(*change, Ost::text(TextRole::BodySmall).withColor(QRgb(Signal::amber)), card));

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    for (const B::Button &b : B::buttons(hit)) {
        auto *button = new Button(b.label, b.action == B::Action::Request ? Button::Kind::Text : Button::Kind::Outlined,
                                  card);
        button->setStyle(ButtonStyle::compact());
        if (b.action == B::Action::Request) {
            // Captures a copy, since `hit` refers to an element of the list rebuild() is looping
            // over and that list is gone by the time of a click. The copy then passes into the
            // coroutine as a parameter.
            connect(button, &QAbstractButton::clicked, this, [this, hit] {
                [](QPointer<BrandSection> self, BrandHit hit) -> QCoro::Task<void> {
                    try {
                        if (self)
                            co_await self->evidence(hit);
                    } catch (...) {
                    }
                }(this, hit);
            });
        } else {
            // Decisions wait for the running action. The request button above has no such limit,
            // as evidence() neither sets nor reads m_busy.
            button->setEnabled(!m_busy);
            const qint64 id = hit.id();
            const QString state = b.state;
            connect(button, &QAbstractButton::clicked, this, [this, id, state] { decide(id, state); });
        }
        row->addWidget(button);
    }
    row->addStretch(1);
    col->addLayout(row);

    if (B::faded(hit)) {
        // Dims the whole card, buttons included, but they still take clicks. The card owns the
        // effect.
        auto *fade = new QGraphicsOpacityEffect(card);
        fade->setOpacity(0.6);
        card->setGraphicsEffect(fade);
    }
    return card;
}
