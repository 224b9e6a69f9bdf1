#pragma once

#include <QString>

#include <memory>

#include "store/shield_store.h"

class CloudSession;
class QWidget;

// Opens the screen of one project of a cloud account over the current page. The account's
// screen lends its session (client and live feed) to the project screen. `title` shows until
// the project has loaded (the id when empty).
void openCloudProject(QWidget *from, std::shared_ptr<CloudSession> session, const Shield &pairing,
                      ShieldStore &store, const QString &projectId, const QString &title = {});
