// The signalling server's message handling, fed from three connections at once. Each line of the
// input is one event: its first byte picks the connection and whether it connects, disconnects,
// sends or registers; the rest of the line is the frame it sends, or the UUID it registers as
// (proving the connection's own key, which the input could never sign). Whatever arrives, the
// server must neither crash nor hang, and a relayed signal must always name a sender that
// registered under that UUID.
#include "fuzz_support.h"
#include "library/store/device_key.h"
#include "pair_store.h"
#include "remote/signaling_protocol.h"
#include "signaling_hub.h"

#include <QByteArray>
#include <QSet>
#include <array>
#include <memory>

namespace {

constexpr int PEER_COUNT = 3;
constexpr int ACTION_COUNT = 4; // connect, disconnect, send, register

class RecordingPeer : public Peer {
public:
    RecordingPeer()
        : Peer("127.0.0.1")
    {}
    void send(const QByteArray& frame) override { sent.append(frame); }
    void close(CloseReason) override { closed = true; }
    void abort() override { closed = true; }

    QList<QByteArray> sent;
    bool closed = false;
    bool connected = false;
};

// One key per connection slot, the same in every run, so that a UUID registered in one slot is
// refused in another.
const device_key::KeyPair& key_of(int slot)
{
    static const std::array<device_key::KeyPair, PEER_COUNT> keys = [] {
        std::array<device_key::KeyPair, PEER_COUNT> made;
        for (device_key::KeyPair& key : made)
            key = device_key::generate();
        return made;
    }();
    return keys[std::size_t(slot)];
}

// Registers `peer` as `uuid` as a client would: register, then the proof for the challenge.
void register_as(SignalingHub& hub, RecordingPeer& peer, const QString& uuid,
                 const device_key::KeyPair& key)
{
    using namespace signaling_protocol;
    hub.receive(peer, {{member::TYPE, type::REGISTER},
                       {member::DEVICE_UUID, uuid},
                       {member::PUBLIC_KEY, device_key::to_base64url(key.public_key)}});
    if (peer.sent.isEmpty())
        return;
    const auto challenge = decode(peer.sent.last());
    if (!challenge || type_of(*challenge) != type::CHALLENGE)
        return;
    const QByteArray proof = device_key::sign(
        key.private_key,
        device_key::register_proof_text(uuid, text_member(*challenge, member::NONCE)));
    hub.receive(peer, {{member::TYPE, type::REGISTER_PROOF},
                       {member::SIGNATURE, device_key::to_base64url(proof)}});
}

PairStore& shared_pairs()
{
    static PairStore store(fuzz_support::scratch_dir().filePath(QStringLiteral("pairs.db")));
    return store;
}

void expect(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace signaling_protocol;
    EventLog log;
    SignalingHub hub(HubSettings{}, shared_pairs(), log);
    std::array<std::unique_ptr<RecordingPeer>, PEER_COUNT> peers;
    QSet<QString> registered;

    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QByteArray& line : input.split('\n')) {
        if (line.isEmpty())
            continue;
        const auto selector = static_cast<std::uint8_t>(line.at(0));
        auto& peer = peers[selector % PEER_COUNT];
        const int action = (selector / PEER_COUNT) % ACTION_COUNT;
        if (action == 0 && !peer) {
            peer = std::make_unique<RecordingPeer>();
            peer->connected = true;
            hub.connected(*peer);
        } else if (action == 1 && peer) {
            hub.disconnected(*peer);
            peer.reset();
        } else if (action == 2 && peer) {
            if (const auto message = decode(QByteArrayView(line).sliced(1)))
                hub.receive(*peer, *message);
        } else if (action == 3 && peer) {
            register_as(hub, *peer, QString::fromUtf8(line.sliced(1)),
                        key_of(selector % PEER_COUNT));
        }
        for (auto& each : peers) {
            if (!each)
                continue;
            if (!each->device_uuid().isEmpty())
                registered.insert(each->device_uuid());
            // A connection the hub closed ends as its session would report it.
            if (each->closed) {
                hub.disconnected(*each);
                each.reset();
            }
        }
    }
    for (auto& peer : peers) {
        if (!peer)
            continue;
        for (const QByteArray& frame : std::as_const(peer->sent)) {
            const auto message = decode(frame);
            expect(message.has_value());
            if (type_of(*message) == type::SIGNAL_MESSAGE)
                expect(registered.contains(text_member(*message, member::FROM_UUID)));
        }
        hub.disconnected(*peer);
    }
    return 0;
}
