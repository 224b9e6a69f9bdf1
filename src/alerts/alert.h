#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One alert as every route hands it on. It is made once where it arises (a watcher's gate, a
// cloud notice, an opened push), worded there, and then shown as it is by the banner and the
// notifier: nothing downstream reads JSON or words it again. JSON stays for the wire only
// (pushes arrive as sealed JSON, servers write alert messages): fromMessage() is that edge.

struct AlertText {
    QString title;
    QString body;
    friend bool operator==(const AlertText &, const AlertText &) = default;
};

// One count of a folded summary: a level or a region, and how many. No number when the sender
// wrote something else there (it is then worded as nothing and sorted as 0).
struct AlertTally {
    QString key;
    std::optional<double> count;
    friend bool operator==(const AlertTally &, const AlertTally &) = default;
};

struct Alert {
    // Whose it is: the pairing's record id (empty until the receiver knows it).
    QString pairingId;
    // The message type: "alert", "incident", "quota", "brand", "register", "test", "summary",
    // "reach" (this device lost or found the pairing again), or a server's own word.
    QString kind;
    QString level;
    QString install;  // the shield's or project's name, as shown

    // What it is about.
    QString approvalRef;  // the pending approval a decision would act on (8 characters)
    QString incidentId;   // the register incident that opened
    QString address;      // the client address

    // The rest of what the wording reads.
    QString actor;
    QString country;
    QString rule;
    std::optional<QString> title;  // none: a brand finding takes its default title
    QString detail;                // an approval's text; a cloud notice's project id
    QString path;
    std::optional<bool> enforced;  // false: the shield only observed
    std::optional<double> count;
    QList<AlertTally> levels;     // a summary's, highest first once worded
    QList<AlertTally> countries;

    // Title and body, worded when the alert was made.
    AlertText text;

    // A pending approval (summaries aside), whose notification offers the two decisions.
    bool isApproval() const;

    // An alert message as it travels: every key optional, text keys of another type read as
    // empty, summary counts as an object or as [key, count] pairs (which keep their order).
    // Worded on the way.
    static Alert fromMessage(const QJsonObject &message, const QString &pairingId = {});
    // The message again, for the wire: the keys that hold something, plus `ref` for the
    // approval reference. The pairing and the incident id are this device's and stay out.
    QJsonObject toMessage() const;

    // The receiver names the source when the sender did not; worded again then.
    void fillInstall(const QString &label);

    friend bool operator==(const Alert &, const Alert &) = default;
};

// Sets the alert's text from its fields; every maker of an alert ends with it.
Alert worded(Alert alert);

// What the gate made of one candidate alert.
enum class AlertOutcome {
    Delivered,  // let through to the routes
    Folded,     // held back by the rate limit, counted into the next summary
    Quiet,      // held back by the user's quiet hours
    Repeat,     // the same subject passed less than ten minutes ago, or the approval was seen
};

struct GatedAlert {
    Alert alert;
    AlertOutcome outcome = AlertOutcome::Delivered;
};

QString outcomeName(AlertOutcome outcome);  // "delivered", "folded", "quiet", "repeat"
