#pragma once

// The network module's side. Only the module and tests that exercise the client directly
// include this; the core reaches it through newNetworkTransport().

#include "net/transport.h"

#include <QList>
#include <QPointer>

// The platform HTTP client: QtNetwork over the process's QNetworkAccessManagers (connection
// pools shared by every client: streams apart from requests, each origin always in the same
// one), with TLS checked against the system's trusted certificates. A request with
// an Authorization header to an address that is not https fails with InsecureAddressError
// before any connection is made.
class NetworkTransport final : public Transport {
public:
    // Read buffer of a streaming exchange: what the network may put ahead of the reader.
    static constexpr qint64 kStreamReadBuffer = 64 * 1024;
    // How long a request's connection stays open with nothing to carry, for the next request.
    static constexpr int kIdleConnectionSeconds = 1;
    // Managers (each a connection pool on a network thread of its own) for requests, and as
    // many for streams; an origin always uses the same one of each.
    static constexpr int kManagersPerPool = 4;

    NetworkTransport();
    ~NetworkTransport() override;
    std::unique_ptr<HttpReply> start(const HttpRequest &request, bool streaming = false) override;
    void close() override;

private:
    QList<QPointer<HttpReply>> m_open;
    bool m_closed = false;
};
