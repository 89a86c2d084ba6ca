/*
 * Keeps a token bucket and a negotiation flag per peer. A successful admit sets the flag, so
 * finished must follow it, or that peer is refused from then on.
 */
#include "remote/offer_gate.h"

#include <algorithm>

OfferGate::OfferGate(offer_gate::Limits limits)
    : _limits(limits)
{}

bool OfferGate::admit(const QString& peer_uuid, double now)
{
    auto found = _budgets.find(peer_uuid);
    if (found == _budgets.end())
        found = _budgets.insert(
            peer_uuid,
            Budget{.tokens = double(_limits.burst), .updated_at = now, .negotiating = false});
    Budget& budget = *found;
    // With the default limits, a peer at 0 tokens that waits 2.5 s has 2.5, spends 1 and keeps
    // 1.5.
    budget.tokens =
        std::min(double(_limits.burst),
                 budget.tokens + std::max(0.0, now - budget.updated_at) * _limits.per_second);
    budget.updated_at = now;
    if (budget.negotiating || budget.tokens < 1)
        return false;
    budget.tokens -= 1;
    budget.negotiating = true;
    return true;
}

void OfferGate::finished(const QString& peer_uuid)
{
    const auto found = _budgets.find(peer_uuid);
    if (found != _budgets.end())
        found->negotiating = false;
}

bool OfferGate::is_negotiating(const QString& peer_uuid) const
{
    return _budgets.value(peer_uuid).negotiating;
}
