/*
 * Moves a pairing from an offer, found by its code, to a pending request, found by host and
 * requester together. A second map leads from each host to its code, and the two must change in
 * step: an entry left in one alone would let a host keep two codes or lose track of its own. Time
 * comes in with the calls, and expired entries are swept out only when a code is issued, so
 * lookups check the expiry themselves.
 */
#include "pairing_codes.h"

#include "remote/signaling_protocol.h"
#include "secure_random.h"

namespace {

constexpr std::uint32_t CODE_COUNT = 1'000'000;
static_assert(signaling_protocol::PAIRING_CODE_DIGITS == 6, "CODE_COUNT is 10^digits");

} // namespace

PairingCodes::PairingCodes(Options options)
    : _options(options)
{}

IssuedCode PairingCodes::issue(const QString& host_uuid, const QString& host_name, ServerTime now,
                               const CodeAsker& asker)
{
    // Sweeping first keeps abandoned entries from piling up and frees expired codes to be drawn
    // again.
    _sweep(now);
    // Only the offer is erased here; the host's entry in the other map is overwritten below.
    if (const auto previous = _code_of_host.find(host_uuid); previous != _code_of_host.end())
        _offers.erase(previous->second);
    const QString code = _unused_code();
    _offers[code] = PairingOffer{.host_uuid = host_uuid,
                                 .host_name = host_name,
                                 .expires = now + _options.code_lifetime,
                                 .host_connection = asker.connection,
                                 .host_public_key = asker.public_key};
    _code_of_host[host_uuid] = code;
    return IssuedCode{.code = code, .expires_in_seconds = _options.code_lifetime.count()};
}

std::optional<PairingOffer> PairingCodes::find(const QString& code, ServerTime now) const
{
    const auto found = _offers.find(code);
    // An offer ends at its expiry instant: issued at second 1000 with a lifetime of 300, it is
    // found just before 1300 and no longer at 1300.
    if (found == _offers.end() || found->second.expires <= now)
        return std::nullopt;
    return found->second;
}

std::optional<PendingRequest> PairingCodes::redeem(const QString& code,
                                                   const QString& requester_uuid,
                                                   const QString& requester_name, ServerTime now,
                                                   const QString& requester_public_key)
{
    // This is a copy, so its fields can still be read after the offer is erased.
    const std::optional<PairingOffer> offer = find(code, now);
    if (!offer)
        return std::nullopt;
    _offers.erase(code);
    _code_of_host.erase(offer->host_uuid);
    PendingRequest request{.host_uuid = offer->host_uuid,
                           .host_name = offer->host_name,
                           .requester_uuid = requester_uuid,
                           .requester_name = requester_name,
                           .expires = now + _options.request_lifetime,
                           .host_public_key = offer->host_public_key,
                           .requester_public_key = requester_public_key};
    // A second request by the same requester to the same host replaces the first and restarts its
    // time.
    _requests[{request.host_uuid, request.requester_uuid}] = request;
    return request;
}

void PairingCodes::withdraw(const QString& code)
{
    const auto found = _offers.find(code);
    if (found == _offers.end())
        return;
    // The host is read through the iterator, so this has to come before the erase that invalidates
    // it.
    _code_of_host.erase(found->second.host_uuid);
    _offers.erase(found);
}

std::optional<PendingRequest>
PairingCodes::take_request(const QString& host_uuid, const QString& requester_uuid, ServerTime now)
{
    // The order of the key matters: a requester cannot take the request as if it were the host.
    const auto found = _requests.find({host_uuid, requester_uuid});
    if (found == _requests.end())
        return std::nullopt;
    PendingRequest request = std::move(found->second);
    // Erased before the expiry check, so an expired request is dropped as well and an answer
    // counts once.
    _requests.erase(found);
    if (request.expires <= now)
        return std::nullopt;
    return request;
}

void PairingCodes::_sweep(ServerTime now)
{
    for (auto it = _offers.begin(); it != _offers.end();) {
        if (it->second.expires <= now) {
            _code_of_host.erase(it->second.host_uuid);
            // Erasing returns the next entry, so the iterator advances only in the other branch.
            it = _offers.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(_requests, [now](const auto& entry) { return entry.second.expires <= now; });
}

QString PairingCodes::_unused_code() const
{
    // At most one code per host is live, far fewer than there are codes, so this ends quickly.
    for (;;) {
        // Padded with zeros to the full width, so 42 becomes "000042".
        const QString code =
            QStringLiteral("%1").arg(secure_random::below(CODE_COUNT),
                                     signaling_protocol::PAIRING_CODE_DIGITS, 10, QLatin1Char('0'));
        if (!_offers.contains(code))
            return code;
    }
}
