// Which incoming offers the host takes up. Each offer costs a peer connection with its ICE agent,
// sockets and threads, so a peer gets one negotiation at a time, and offers beyond a small rate
// (a burst, then a steady trickle) are ignored: a paired device that floods offers cannot make
// the host build connections faster than it tears them down.
#pragma once

#include <QHash>
#include <QString>

namespace offer_gate {

// A real listener offers once per dial: on start, every retry (5 s at the fastest) and when the
// user opens or reconnects the device; two sides dialling each other at once add one more. A
// flooding peer sends dozens a second.
inline constexpr int OFFER_BURST = 10;
inline constexpr double OFFERS_PER_SECOND = 1.0;

struct Limits {
    int burst = OFFER_BURST;
    double per_second = OFFERS_PER_SECOND;
};

} // namespace offer_gate

class OfferGate {
public:
    explicit OfferGate(offer_gate::Limits limits = {});

    // True when an offer of `peer_uuid` arriving at `now` (monotonic seconds) may start a
    // negotiation: none of the peer's is under way, and the peer is within its rate. Taking it
    // up spends from the rate and marks the negotiation under way.
    bool admit(const QString& peer_uuid, double now);
    // The peer's negotiation has ended, answered or failed.
    void finished(const QString& peer_uuid);
    bool is_negotiating(const QString& peer_uuid) const;

private:
    struct Budget {
        double tokens = 0;
        double updated_at = 0;
        bool negotiating = false;
    };

    const offer_gate::Limits _limits;
    QHash<QString, Budget> _budgets;
};
