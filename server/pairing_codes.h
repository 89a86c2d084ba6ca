// Pairing codes and the requests made with them. A host asks for a code and shows it; a
// listener redeems it, which turns the code into a pending request that only that host may
// answer, and only for that listener. Codes are single use, at most one per host is live, and
// a new code is never one that is live.
#pragma once

#include "server_clock.h"

#include <QHashFunctions>
#include <QString>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

// One host's offer behind a live code.
struct PairingOffer {
    QString host_uuid;
    QString host_name;
    ServerTime expires;
    // The connection that asked for the code, the only one a request for it may reach.
    std::uint64_t host_connection = 0;
    // The key that connection proved (base64url).
    QString host_public_key;
};

// A redeemed code awaiting the host's answer.
struct PendingRequest {
    QString host_uuid;
    QString host_name;
    QString requester_uuid;
    QString requester_name;
    ServerTime expires;
    QString host_public_key;
    QString requester_public_key;
};

// The connection that asks for a code and the key it proved.
struct CodeAsker {
    std::uint64_t connection = 0;
    QString public_key;
};

struct IssuedCode {
    QString code;
    qint64 expires_in_seconds = 0;
};

class PairingCodes {
public:
    struct Options {
        std::chrono::seconds code_lifetime{300};
        // How long the host's user has to answer a request.
        std::chrono::seconds request_lifetime{300};
    };

    explicit PairingCodes(Options options);

    // A fresh code for the host, replacing any code the host still had.
    IssuedCode issue(const QString& host_uuid, const QString& host_name, ServerTime now,
                     const CodeAsker& asker = {});
    // The offer behind a live code, without using it up.
    std::optional<PairingOffer> find(const QString& code, ServerTime now) const;
    // Uses up a live code and records the listener's request for the host to answer.
    std::optional<PendingRequest> redeem(const QString& code, const QString& requester_uuid,
                                         const QString& requester_name, ServerTime now,
                                         const QString& requester_public_key = {});
    // Uses up a live code without a request, for a request that cannot reach its host.
    void withdraw(const QString& code);
    // Removes and returns the live request of `requester_uuid` to `host_uuid`, if any.
    std::optional<PendingRequest> take_request(const QString& host_uuid,
                                               const QString& requester_uuid, ServerTime now);

    std::size_t live_codes() const { return _offers.size(); }

private:
    void _sweep(ServerTime now);
    QString _unused_code() const;

    Options _options;
    std::unordered_map<QString, PairingOffer> _offers;
    std::unordered_map<QString, QString> _code_of_host;
    std::map<std::pair<QString, QString>, PendingRequest> _requests;
};
