// The signalling client's handling of one frame from the server, decode and dispatch, fed any
// bytes with no network in between. Whatever arrives, the client must neither crash nor hang;
// a frame that is a JSON object raises exactly the one signal its type names (or, for TURN
// credentials, becomes the cached credentials whole), and anything else raises nothing and
// leaves the cache alone.
#include "fuzz_support.h"
#include "remote/network_thread.h"
#include "remote/signaling_client.h"
#include "remote/signaling_protocol.h"

#include <QHash>
#include <QObject>

namespace {

namespace proto = signaling_protocol;

// The signals the frame raised, by the message type that should raise each; every type that
// raises one has its key from the start.
struct Raised : QObject {
    explicit Raised(SignalingClient& client)
    {
        const auto count = [this](const QString& type) {
            by_type.insert(type, 0);
            return [this, type] { ++by_type[type]; };
        };
        connect(&client, &SignalingClient::pairingCodeReceived, this,
                count(proto::type::PAIRING_CODE));
        connect(&client, &SignalingClient::pairRequestIncoming, this,
                count(proto::type::PAIR_REQUEST_INCOMING));
        connect(&client, &SignalingClient::pairApproved, this, count(proto::type::PAIR_APPROVED));
        connect(&client, &SignalingClient::pairDeclined, this, count(proto::type::PAIR_DECLINED));
        connect(&client, &SignalingClient::signalReceived, this,
                count(proto::type::SIGNAL_MESSAGE));
        connect(&client, &SignalingClient::errorReceived, this, count(proto::type::ERROR_MESSAGE));
        // The connection loop's own signals: never raised by a frame.
        const auto loop_signal = [this] { ++from_the_loop; };
        connect(&client, &SignalingClient::connected, this, loop_signal);
        connect(&client, &SignalingClient::disconnected, this, loop_signal);
    }

    void reset()
    {
        for (int& each : by_type)
            each = 0;
        from_the_loop = 0;
    }

    int total() const
    {
        int sum = from_the_loop;
        for (const int each : by_type)
            sum += each;
        return sum;
    }

    QHash<QString, int> by_type;
    int from_the_loop = 0;
};

// The client and its listener are made once: the client holds no state between frames apart
// from the TURN cache, which each input checks against what it found before.
SignalingClient& client()
{
    static NetworkThread thread; // never started: frame handling needs no loop
    static SignalingClient client(thread, QStringLiteral("ws://127.0.0.1:1/ws"),
                                  QStringLiteral("fuzz-device"), device_key::generate());
    return client;
}

Raised& raised_by(SignalingClient& client)
{
    static Raised raised(client);
    raised.reset();
    return raised;
}

void expect(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz_support::start_core_application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView frame(reinterpret_cast<const char*>(data), qsizetype(size));
    SignalingClient& signaling = client();
    const std::optional<QJsonObject> turn_before = signaling.get_turn_credentials();
    Raised& raised = raised_by(signaling);

    signaling.handle_frame(frame);

    const std::optional<QJsonObject> message = proto::decode(frame);
    const QString type = message ? proto::type_of(*message) : QString();
    if (message && type == proto::type::TURN_CREDENTIALS) {
        expect(signaling.get_turn_credentials() == message);
        expect(raised.total() == 0);
        return 0;
    }
    expect(signaling.get_turn_credentials() == turn_before);
    if (message && raised.by_type.contains(type)) {
        expect(raised.total() == 1);
        expect(raised.by_type.value(type) == 1);
        return 0;
    }
    expect(raised.total() == 0);
    return 0;
}
