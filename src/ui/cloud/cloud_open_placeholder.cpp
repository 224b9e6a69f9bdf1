/*
 * Answers the request to open a cloud project with a page that holds a title bar and one line of
 * text. The function has the same signature as the one in cloud_project.cpp, so a program can link
 * just one of the two.
 */
#include "ui/cloud/cloud_open.h"

#include <QBoxLayout>

#include "ui/kit/nav.h"
#include "ui/kit/text.h"
#include "ui/navigation.h"

using namespace Ost;
using namespace Qt::StringLiterals;

void openCloudProject(QWidget *from, std::shared_ptr<CloudSession> session, const Shield &pairing,
                      ShieldStore &store, const QString &projectId)
{
    Q_UNUSED(from);
    Q_UNUSED(session);
    Q_UNUSED(store);
    Navigator *nav = Navigator::root();
    if (!nav)
        return;
    auto *page = new Surface(Role::Background);
    page->setObjectName(u"cloudProjectPlaceholder"_s);
    page->setProperty("projectId", projectId);
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    auto *bar = new TopBar(pairing.label(), page);
    bar->setBackVisible(true);
    // The root navigator is looked up again at the click, since it may be gone by then. With the
    // page as context, the connection ends when the page does.
    QObject::connect(bar, &TopBar::back, page, [page] {
        if (Navigator *n = Navigator::root())
            n->close(page);
    });
    col->addWidget(bar);
    auto *text = new Text(u"Cette vue n’est pas encore disponible."_s, TextRole::BodyLarge, page);
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    col->addSpacing(32);
    col->addWidget(text);
    col->addStretch(1);
    nav->push(page);
}
