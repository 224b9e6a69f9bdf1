#pragma once

#include <QString>

// What asking a platform store once told.
struct StoreProbe {
    enum class Availability {
        Ready,    // the probe's entry was written
        Missing,  // there is no store on this machine (no backend, no Secret Service)
        Failing,  // a store answered but refused or failed, also on the second try
    };
    Availability availability = Availability::Missing;
    QString reason;  // the store's own words when not Ready
};
