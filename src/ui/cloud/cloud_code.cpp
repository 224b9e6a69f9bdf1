/*
 * Draws a project's CI key and its scan reports, and runs the requests that create, delete and
 * fetch them. load() brings a new view from the session into m_view and takes its latest report as
 * m_shown; buildContent() then redraws the whole section from that state, so a change of state
 * comes first and a rebuild() follows. The requests are coroutines that keep a QPointer to the
 * section, which may be destroyed while they wait. m_busy bars a second key operation while one
 * runs; for a new key it lasts until the key dialog closes.
 */
#include "ui/cloud/cloud_code.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>

#include "base/errors.h"
#include "base/lang.h"
#include "cloud/cloud_code_wording.h"
#include "cloud/cloud_session.h"
#include "ui/cloud/project_pieces.h"
#include "ui/kit/buttons.h"
#include "ui/kit/feedback.h"
#include "ui/navigation.h"

using namespace Ost;
using namespace Qt::StringLiterals;
namespace C = CodeWording;
using projectui::line;
using projectui::prose;
using projectui::signal;

namespace {

TextStyle small() { return Ost::text(TextRole::BodySmall).withColor(Role::Muted); }

// Overwrites the characters before letting the string go, so the key does not linger in
// freed memory.
void wipe(QString &s)
{
    // Overwriting has to come before clear(), which lets the buffer go and would leave nothing to
    // fill. fill() keeps the length, so a string of 40 characters becomes 40 nulls first.
    s.fill(u'\0');
    s.clear();
    s.squeeze();
}

}  // namespace

// ---- CodeSection

CodeSection::CodeSection(std::shared_ptr<CloudSession> session, QString projectId,
                         std::function<QDateTime()> clock, QWidget *parent)
    : Panel(langText(u"Code avant la mise en ligne"_s, u"Code before it ships"_s), parent),
      m_session(std::move(session)),
      m_id(std::move(projectId)),
      m_clock(std::move(clock))
{
    setObjectName(u"codeSection"_s);
    rebuild();
    // The first load waits for the event loop, so the constructor returns first and its caller can
    // connect to loaded() before a load can emit it.
    QTimer::singleShot(0, this, [self = QPointer<CodeSection>(this)] {
        if (!self)
            return;
        // The pointer is passed as an argument because arguments are copied into the coroutine's
        // frame, while captures would die with the temporary lambda at the first suspension.
        // Nobody awaits this task, so its exceptions end in the catch.
        [](QPointer<CodeSection> self) -> QCoro::Task<void> {
            try {
                if (self)
                    co_await self->load();
            } catch (...) {
            }
        }(self);
    });
}

QDateTime CodeSection::now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

// Fetches the view and shows its latest report, so a reload replaces an older report the user had
// opened. On failure the view and report stay and m_error is set. The outcome is drawn before
// loaded() goes out, so a listener can read the new widgets at once.
QCoro::Task<void> CodeSection::load()
{
    // The section may be gone when the request returns. The session and the id are therefore
    // copied into the coroutine, and members are touched again only after self has been checked.
    QPointer<CodeSection> self(this);
    const std::shared_ptr<CloudSession> session = m_session;
    const QString id = m_id;
    std::optional<CiView> view;
    std::exception_ptr failure;
    try {
        view = co_await session->ci(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Failed loads count as well as successful ones.
    ++m_loads;
    if (failure) {
        // The previous view and its report stay.
        m_error = session->fail(failure).textOr(
            langText(u"Impossible de joindre Corvel."_s, u"Cannot reach Corvel."_s));
    } else {
        m_view = std::move(view);
        m_shown = m_view->latest();
        m_error.reset();
    }
    rebuild();
    Q_EMIT loaded();
}

// The buttons are checked for null because neither exists before the first view, and the delete
// button exists only while there is a key. The signal goes out even when the value is unchanged,
// as happens when buildContent() calls this for new buttons.
void CodeSection::setBusy(bool busy)
{
    m_busy = busy;
    if (m_newKey)
        m_newKey->setEnabled(!busy);
    if (m_deleteKey)
        m_deleteKey->setEnabled(!busy);
    Q_EMIT busyChanged(busy);
}

// Replacing a key asks first; with no key to lose, the request starts at once. Both routes go
// through run(), which holds a QPointer because the answer may come after the section is gone.
void CodeSection::newKey()
{
    if (m_busy)
        return;
    auto run = [self = QPointer<CodeSection>(this)] {
        if (self)
            self->runNewKey();
    };
    if (m_view && m_view->hasKey()) {
        confirm(this, QString(),
                langText(u"L’ancienne clé ne marchera plus : il faudra mettre la nouvelle dans votre CI. Continuer ?"_s,
                         u"The old key will stop working: you will need to put the new one in your CI. Continue?"_s),
                u"OK"_s, [run](bool yes) { if (yes) run(); }, langText(u"Annuler"_s, u"Cancel"_s));
        return;
    }
    run();
}

// Creates the key, reloads the view so that the key line behind the dialog is current, then opens
// the dialog. The new key is kept in a local across the reload, so a failed reload does not lose
// it and the dialog still opens.
QCoro::Task<void> CodeSection::runNewKey()
{
    QPointer<CodeSection> self(this);
    const std::shared_ptr<CloudSession> session = m_session;
    const QString id = m_id;
    setBusy(true);
    QString key;
    bool made = false;
    try {
        key = co_await session->ciNewKey(id);
        made = true;
    } catch (...) {
        const CloudFailure failure = session->fail(std::current_exception());
        // A message appears only for a failure whose answered() is true. Other failures just
        // release the buttons further down.
        if (failure.answered() && self)
            snack(failure.message);
    }
    if (made && self) {
        try {
            // The reload rebuilds the section while m_busy is still set, and the new buttons come
            // back disabled through the setBusy() call in buildContent().
            co_await self->load();
        } catch (...) {
        }
    }
    // The section can vanish during either wait. With no dialog to hand the key to, it is
    // overwritten here.
    if (!self) {
        wipe(key);
        co_return;
    }
    if (made) {
        // Busy until the dialog closes; the dialog holds the only copy.
        showKeyDialog(std::move(key));
    } else {
        setBusy(false);
    }
    // On success the key was moved out above, which leaves a valid string that can still be wiped.
    wipe(key);
}

void CodeSection::showKeyDialog(QString key)
{
    auto *d = new Dialog(this, langText(u"Clé CI créée"_s, u"CI key created"_s),
                         langText(u"Voici votre clé. Copiez-la maintenant : elle ne sera plus affichée."_s,
                                  u"Here is your key. Copy it now: it will not be shown again."_s));
    d->setObjectName(u"ciKeyDialog"_s);
    auto *field = new QLineEdit(d);
    field->setObjectName(u"ciKey"_s);
    field->setReadOnly(true);
    field->setFrame(false);
    field->setFont(mono(12).font());
    field->setAccessibleName(langText(u"Clé CI"_s, u"CI key"_s));
    field->setText(key);
    // QString detaches before it writes to shared data, so overwriting the argument does not
    // change the text the field shows.
    wipe(key);
    d->body()->addWidget(field);
    // Empty text adds no row, so C::cloudUrlLine() can leave its line out by returning an empty
    // string.
    auto add = [&](const QString &text, const TextStyle &style) {
        if (!text.isEmpty())
            d->body()->addWidget(line(text, style, d));
    };
    add(langText(u"GitHub : Settings → Secrets and variables → Actions → New repository secret, nom OSTREVANE_CI_TOKEN. Le modèle ostrevane-scan.yml l’utilise tout seul."_s,
                 u"GitHub: Settings → Secrets and variables → Actions → New repository secret, name OSTREVANE_CI_TOKEN. The ostrevane-scan.yml template uses it on its own."_s),
        prose());
    add(langText(u"GitLab : Settings → CI/CD → Variables, nom OSTREVANE_CI_TOKEN, cochez « Masked »."_s,
                 u"GitLab: Settings → CI/CD → Variables, name OSTREVANE_CI_TOKEN, tick \"Masked\"."_s),
        prose());
    add(langText(u"Sur votre machine : OSTREVANE_CI_TOKEN=<la clé> ostrevane ci"_s,
                 u"On your machine: OSTREVANE_CI_TOKEN=<the key> ostrevane ci"_s),
        mono(12));
    add(C::cloudUrlLine(m_view ? m_view->cloudUrl() : QString()), prose());
    add(langText(u"Seuls les résultats sont envoyés (titre, fichier, ligne, route), jamais votre code ni la valeur d’un secret."_s,
                 u"Only the results are sent (title, file, line, route), never your code nor a secret’s value."_s),
        small());
    Button *copy = d->addAction(langText(u"Copier la clé"_s, u"Copy the key"_s), Button::Kind::Text, -1);
    copy->setObjectName(u"copyKey"_s);
    // The copy button keeps the dialog open.
    copy->disconnect(d);
    // The field is the context object, so the connection ends with it and the handler cannot read
    // a deleted field.
    connect(copy, &QAbstractButton::clicked, field, [field] {
        QGuiApplication::clipboard()->setText(field->text());
        snack(langText(u"Clé copiée"_s, u"Key copied"_s));
    });
    d->addAction(u"OK"_s, Button::Kind::Filled, 1);
    // Ends the busy period that runNewKey() began. The field is held by QPointer because it
    // belongs to the dialog and may already be gone; the buttons are released either way.
    connect(d, &Overlay::finished, this, [this, field = QPointer<QLineEdit>(field)] {
        if (field) {
            // The field is given dots of the same length and then emptied before held is
            // overwritten, so it has let go of the string by the time wipe() runs.
            QString held = field->text();
            field->setText(QString(held.size(), u'•'));
            field->clear();
            wipe(held);
        }
        setBusy(false);
    });
    m_keyDialog = d;
    d->open();
}

void CodeSection::deleteKey()
{
    if (m_busy)
        return;
    confirm(this, QString(),
            langText(u"Supprimer la clé ? Les rapports déjà reçus restent visibles."_s,
                     u"Delete the key? Reports already received stay visible."_s),
            u"OK"_s,
            [self = QPointer<CodeSection>(this)](bool yes) {
                if (yes && self)
                    self->runDelete();
            },
            langText(u"Annuler"_s, u"Cancel"_s), true);
}

// Deletes the key and reloads whether or not the request succeeded, so the key line shows what the
// service reports. Unlike runNewKey(), it releases the buttons before the reload, as there is no
// dialog to wait for.
QCoro::Task<void> CodeSection::runDelete()
{
    QPointer<CodeSection> self(this);
    const std::shared_ptr<CloudSession> session = m_session;
    const QString id = m_id;
    setBusy(true);
    try {
        co_await session->ciDeleteKey(id);
    } catch (...) {
        const CloudFailure failure = session->fail(std::current_exception());
        if (failure.answered() && self)
            snack(failure.message);
    }
    if (!self)
        co_return;
    setBusy(false);
    try {
        co_await load();
    } catch (...) {
    }
}

// With a latest report of id 12, openReport(12) redraws from m_view and emits no loaded(), while
// openReport(9) goes through fetchReport(), which emits it once the report is drawn.
void CodeSection::openReport(qint64 id)
{
    if (m_view) {
        if (const auto latest = m_view->latest(); latest && latest->id() == id) {
            m_shown = latest;
            rebuild();
            return;
        }
    }
    [](QPointer<CodeSection> self, qint64 id) -> QCoro::Task<void> {
        try {
            if (self)
                co_await self->fetchReport(id);
        } catch (...) {
        }
    }(this, id);
}

// Replaces m_shown only when the report has arrived, so a failed request leaves the current report
// on screen. It does not add to m_loads.
QCoro::Task<void> CodeSection::fetchReport(qint64 id)
{
    QPointer<CodeSection> self(this);
    const std::shared_ptr<CloudSession> session = m_session;
    std::optional<CiReport> report;
    try {
        report = co_await session->ciReport(m_id, id);
    } catch (...) {
        const CloudFailure failure = session->fail(std::current_exception());
        if (failure.answered() && self)
            snack(failure.message);
        co_return;
    }
    if (!self)
        co_return;
    m_shown = std::move(report);
    rebuild();
    Q_EMIT loaded();
}

// ---- Drawing

void CodeSection::rebuild()
{
    buildContent();
    // Shown now, not at the layout's next pass, so the section reads right after a load.
    if (m_content)
        m_content->show();
}

void CodeSection::buildContent()
{
    // The old content is hidden now and deleted later because a rebuild can start inside a click
    // on one of its own rows: openReport() redraws at once for the latest report. Deleting it here
    // would destroy the tile that is still emitting the signal.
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
    // The old widgets live on until the event loop deletes them, so their QPointers would not be
    // null yet. Clearing them keeps setBusy() and the accessors off the hidden content.
    m_rows = nullptr;
    m_newKey = nullptr;
    m_deleteKey = nullptr;

    // Before the first successful load the panel has at most an error line. Once a view exists, a
    // later failure leaves it drawn, and the message is available from error().
    if (!m_view) {
        if (m_error) {
            auto *t = line(*m_error, small().withColor(QRgb(Signal::amber)), content);
            t->setObjectName(u"ciError"_s);
            col->addWidget(t);
        }
        return;
    }
    const CiView &view = *m_view;
    // One reading of the clock serves the key line and the report rows, so their ages agree.
    const QDateTime at = now();
    col->addWidget(line(langText(u"Le Scan CI vérifie votre code à chaque pull request (failles, dépendances, secrets). Avec une clé CI, ses rapports arrivent ici et Corvel signale les failles que des attaquants visent déjà sur cette app."_s,
                                 u"The CI scan checks your code on each pull request (flaws, dependencies, secrets). With a CI key, its reports arrive here and Corvel flags the flaws attackers already target on this app."_s),
                        small(), content));
    auto *keyLine = line(C::keyLine(view, at), prose(), content);
    keyLine->setObjectName(u"ciKeyLine"_s);
    col->addWidget(keyLine);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_newKey = new Button(C::newKeyLabel(view.hasKey()), Button::Kind::Outlined, content);
    m_newKey->setObjectName(u"ciNewKey"_s);
    m_newKey->setStyle(ButtonStyle::compact());
    connect(m_newKey, &QAbstractButton::clicked, this, &CodeSection::newKey);
    buttons->addWidget(m_newKey);
    if (view.hasKey()) {
        m_deleteKey = new Button(langText(u"Supprimer la clé"_s, u"Delete the key"_s), Button::Kind::Outlined, content);
        m_deleteKey->setObjectName(u"ciDeleteKey"_s);
        m_deleteKey->setStyle(ButtonStyle::compact());
        m_deleteKey->setColor(Signal::red);
        connect(m_deleteKey, &QAbstractButton::clicked, this, &CodeSection::deleteKey);
        buttons->addWidget(m_deleteKey);
    }
    buttons->addStretch(1);
    col->addLayout(buttons);
    // New buttons start enabled; this gives them the current busy state.
    setBusy(m_busy);

    if (!m_shown) {
        auto *t = line(C::noReportText(view.hasKey()), prose().withColor(Role::Muted), content);
        t->setObjectName(u"ciNoReport"_s);
        col->addWidget(t);
    } else {
        buildReport(col, content, *m_shown);
    }

    const QList<CiReport> reports = view.reports();
    // A single report is normally the one drawn above, so the list appears from two reports up. It
    // includes the report being shown, which gets its own tint and object name.
    if (reports.size() > 1) {
        auto *list = new QWidget;
        auto *lcol = new QVBoxLayout(list);
        lcol->setContentsMargins(0, 0, 0, 0);
        lcol->setSpacing(2);
        // An empty optional equals no id, so no row is marked when no report is shown.
        const std::optional<qint64> shownId = m_shown ? std::optional(m_shown->id()) : std::nullopt;
        for (const CiReport &r : reports) {
            const qint64 rid = r.id();
            auto *holder = new Surface(shownId == rid ? Tint(Role::Raised) : Tint(Role::Card), list);
            auto *hcol = new QVBoxLayout(holder);
            hcol->setContentsMargins(0, 0, 0, 0);
            auto *tile = new ListTile(C::reportRowTitle(r), C::reportRowSubtitle(r, at), Icon::None, holder);
            tile->setStyle(ListTileStyle::clickable());
            tile->setObjectName(shownId == rid ? u"ciShownReportRow"_s : u"ciReportRow"_s);
            connect(tile, &ListTile::clicked, this, [this, rid] { openReport(rid); });
            hcol->addWidget(tile);
            lcol->addWidget(holder);
        }
        auto *earlier = new Expander(langText(u"Rapports précédents"_s, u"Earlier reports"_s), list, false, content);
        earlier->setObjectName(u"ciEarlierReports"_s);
        col->addWidget(earlier);
    }
}

// Adds the rows of one report to the column, leaving out each optional line whose wording comes
// back empty. m_rows is set only when there are findings; otherwise it keeps the null given by
// buildContent().
void CodeSection::buildReport(QVBoxLayout *col, QWidget *parent, const CiReport &report)
{
    const QDateTime at = now();
    const auto latest = m_view ? m_view->latest() : std::nullopt;
    // Compared by id because m_shown may have come from a separate request. Without a latest
    // report in the view, the report is labelled as older.
    const bool isLatest = latest && latest->id() == report.id();

    auto *head = new QHBoxLayout;
    head->setSpacing(10);
    auto *badge = new Pill(C::ciVerdict(report.verdict()), signal(C::verdictColor(report)), parent);
    badge->setObjectName(u"ciVerdict"_s);
    head->addWidget(badge, 0, Qt::AlignVCenter);
    auto *counts = line(C::ciCounts(report), prose(), parent, 1);
    counts->setObjectName(u"ciCounts"_s);
    head->addWidget(counts, 1, Qt::AlignVCenter);
    if (!isLatest) {
        auto *older = line(langText(u"Rapport plus ancien"_s, u"Older report"_s), small(), parent, 1);
        older->setObjectName(u"ciOlder"_s);
        head->addWidget(older, 0, Qt::AlignVCenter);
    }
    col->addLayout(head);

    if (const QString git = C::gitLine(report, at); !git.isEmpty()) {
        auto *t = line(git, mono(11.5, 400, Role::Muted), parent, 2);
        t->setObjectName(u"ciGit"_s);
        col->addWidget(t);
    }
    if (const QString hot = C::attackedNowLine(report.attackedNow()); !hot.isEmpty()) {
        auto *t = line(hot, prose().withColor(QRgb(Signal::red)).withWeight(600), parent);
        t->setObjectName(u"ciAttackedNow"_s);
        col->addWidget(t);
    }
    if (const QStringList notes = C::ciNotes(report); !notes.isEmpty()) {
        auto *t = line(notes.join(u' '), small(), parent);
        t->setObjectName(u"ciNotes"_s);
        col->addWidget(t);
    }
    const QList<CiFinding> findings = report.findings();
    if (findings.isEmpty()) {
        auto *t = line(langText(u"Aucun problème dans ce rapport."_s, u"No issue in this report."_s),
                       prose().withColor(Role::Muted), parent);
        t->setObjectName(u"ciNoFinding"_s);
        col->addWidget(t);
        return;
    }
    QList<CiFindingRows::Row> rows;
    rows.reserve(findings.size());
    for (const CiFinding &f : findings)
        rows.append(CiFindingRows::rowOf(f, at));
    m_rows = new CiFindingRows(parent);
    m_rows->setRows(std::move(rows));
    col->addWidget(m_rows);
}
