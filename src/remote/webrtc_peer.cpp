#include "remote/webrtc_peer.h"

#include "remote/remote_log.h"

// GLib names struct members "signals", which Qt defines as a keyword.
#undef signals
#include <QUrl>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <mutex>
#include <nice/agent.h>
#include <vector>

using webrtc_peer::DataMessage;
using webrtc_peer::Description;
using webrtc_peer::SendResult;

namespace {

// gst_init() has to come before the other GStreamer calls. The once flag also makes a second peer,
// built at the same moment on another thread, wait until the first initialisation has finished.
void ensure_gstreamer()
{
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

QString connection_state_text(GstWebRTCPeerConnectionState state)
{
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
        return QStringLiteral("new");
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        return QStringLiteral("connecting");
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        return QStringLiteral("connected");
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        return QStringLiteral("disconnected");
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        return QStringLiteral("failed");
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        return QStringLiteral("closed");
    }
    // Reached only by a value outside the enumerators above. With no default case in the switch, a
    // compiler can warn when the enum gains a member.
    return QStringLiteral("new");
}

QString ready_state_text(GstWebRTCDataChannelState state)
{
    switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING:
        return QStringLiteral("connecting");
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
        return QStringLiteral("open");
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
        return QStringLiteral("closing");
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
        return QStringLiteral("closed");
    }
    // An unknown value counts as closed, so it is never mistaken for a usable channel.
    return QStringLiteral("closed");
}

// The stack's error domain, looked up by name: 1.22's header declares its quark function
// without C linkage.
GQuark webrtc_error_domain()
{
    // Equal strings give equal quarks, so this number can be compared with the domain of an error
    // raised inside the stack, as send() does.
    return g_quark_from_static_string("gst-webrtc-error-quark");
}

// The text of a promise's "error" member, or empty when the reply carries none.
QString reply_error(const GstStructure* reply)
{
    if (reply == nullptr || !gst_structure_has_field(reply, "error"))
        return {};
    GError* error = nullptr;
    // Hands out a copy of the error, which g_clear_error() below releases; the reply itself stays
    // with its promise.
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    const QString text = error != nullptr ? QString::fromUtf8(error->message)
                                          : QStringLiteral("WebRTC operation failed");
    g_clear_error(&error);
    return text;
}

// Splits "scheme:rest" and checks the scheme.
std::optional<QString> after_scheme(const QString& url, QLatin1String scheme)
{
    if (!url.startsWith(scheme + QLatin1Char(':')))
        return std::nullopt;
    QString rest = url.mid(scheme.size() + 1);
    if (rest.startsWith(QLatin1String("//")))
        rest = rest.mid(2);
    if (rest.isEmpty())
        return std::nullopt;
    return rest;
}

QString escaped(const QString& text)
{
    // Encodes the characters that separate the parts of a URI: "a:b@c" becomes "a%3Ab%40c", so a
    // username cannot be split at the wrong place.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

namespace webrtc_peer {

std::optional<QString> stun_uri(const QString& url)
{
    const auto rest = after_scheme(url, QLatin1String("stun"));
    if (!rest)
        return std::nullopt;
    return QStringLiteral("stun://") + *rest;
}

std::optional<QString> turn_uri(const QString& url, const QString& username,
                                const QString& credential)
{
    for (const auto scheme : {QLatin1String("turns"), QLatin1String("turn")}) {
        if (const auto rest = after_scheme(url, scheme))
            return scheme + QLatin1String("://") + escaped(username) + QLatin1Char(':') +
                   escaped(credential) + QLatin1Char('@') + *rest;
    }
    return std::nullopt;
}

} // namespace webrtc_peer

// Everything the stack's callbacks reach. They hold it through a weak reference, so a callback
// that races with close() finds it gone or still whole, never half torn down.
struct WebRTCPeer::Impl : std::enable_shared_from_this<Impl> {
    using Weak = std::weak_ptr<Impl>;

    // Owned by this object, and released in shut_down().
    GstElement* pipeline = nullptr;
    // Borrowed: the pipeline owns the element once it has been added, so this pointer is valid
    // only as long as the pipeline is.
    GstElement* webrtc = nullptr;
    std::vector<gulong> webrtc_handlers;

    mutable std::mutex mutex; // guards what follows
    Events events;
    bool shutting_down = false; // set once, by the first shut_down(); no channel is wired after it
    bool closed = false;        // events are no longer delivered
    // The end can be noticed by the connection state, the channel, the bus or shut_down(); this
    // flag lets only the first of them report it.
    bool reported_closed = false;
    // Holds a reference of its own. Null before a channel is wired and again after shutdown.
    GstWebRTCDataChannel* channel = nullptr;
    // Signal ids that belong to the current `channel`; the two must be replaced together, or a
    // disconnect would hit the wrong object.
    std::vector<gulong> channel_handlers;
    DescriptionDone pending_description; // waits for gathering to complete
    // One-shot callback from close_channel(), run when the channel's close signal arrives.
    std::function<void()> pending_channel_close;
    QString pending_description_type;

    // The returned pointer keeps Impl alive until the callback that asked for it returns, even if
    // the peer is destroyed meanwhile.
    static std::shared_ptr<Impl> from(gpointer data) { return static_cast<Weak*>(data)->lock(); }
    // Each connection gets its own heap copy, which the matching destroy notification deletes.
    // weak_from_this() needs an Impl already held by a shared_ptr, which is why the constructor
    // makes one before calling start().
    gpointer weak_copy() { return new Weak(weak_from_this()); }
    // The unused second parameter fits GLib's closure notification. A plain destroy notification
    // takes one argument, so start() wraps this function in a lambda for the bus.
    static void free_weak(gpointer data, GClosure* = nullptr) { delete static_cast<Weak*>(data); }

    template <class Callback> gulong connect(gpointer instance, const char* signal, Callback cb)
    {
        // G_CALLBACK casts without checking, so the parameters of `cb` must match the signal's C
        // signature exactly, with the user data last.
        return g_signal_connect_data(instance, signal, G_CALLBACK(cb), weak_copy(), &free_weak,
                                     GConnectFlags(0));
    }

    void start(const QList<webrtc_peer::IceServer>& ice_servers);
    void configure_ice(const QList<webrtc_peer::IceServer>& ice_servers);
    void wire_channel(GstWebRTCDataChannel* new_channel);
    void report_closed();
    void finish_description_if_gathered();
    void shut_down();

    // Events are copied under the lock and called outside it, so a handler may call back in.
    template <class Member, class... Args> void notify(Member member, Args&&... args)
    {
        std::function handler = [&] {
            std::lock_guard lock(mutex);
            // After closing, an empty handler is returned and the event is dropped. The reference
            // is stripped because decltype of a member access through a pointer is a reference
            // type, which could not be built empty.
            return closed ? std::remove_reference_t<decltype(events.*member)>{} : events.*member;
        }();
        if (handler)
            handler(std::forward<Args>(args)...);
    }

    static void on_connection_state(GstElement*, GParamSpec*, gpointer data);
    static void on_gathering_state(GstElement*, GParamSpec*, gpointer data);
    static void on_data_channel(GstElement*, GstWebRTCDataChannel* channel, gpointer data);
    static void on_channel_open(GstWebRTCDataChannel*, gpointer data);
    static void on_channel_close(GstWebRTCDataChannel*, gpointer data);
    static void on_channel_error(GstWebRTCDataChannel*, GError*, gpointer data);
    static void on_string(GstWebRTCDataChannel*, const gchar* text, gpointer data);
    static void on_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer data);
    static void on_buffered_amount_low(GstWebRTCDataChannel*, gpointer data);
    static GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer data);
};

// Builds the pipeline and sets it playing, throwing if either fails. It leaves partial state
// behind on a throw; the constructor clears that with shut_down().
void WebRTCPeer::Impl::start(const QList<webrtc_peer::IceServer>& ice_servers)
{
    pipeline = gst_pipeline_new(nullptr);
    webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (pipeline == nullptr || webrtc == nullptr)
        throw std::runtime_error("The WebRTC element is not available (gstreamer1.0-plugins-bad)");
    gst_bin_add(GST_BIN(pipeline), webrtc);
    // Puts everything negotiated on one transport, so there is a single ICE and DTLS association
    // to set up.
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    configure_ice(ice_servers);

    // The handlers and the bus hook are in place before the pipeline starts, so no early state
    // change is missed.
    webrtc_handlers.push_back(connect(webrtc, "notify::connection-state", &on_connection_state));
    webrtc_handlers.push_back(connect(webrtc, "notify::ice-gathering-state", &on_gathering_state));
    webrtc_handlers.push_back(connect(webrtc, "on-data-channel", &on_data_channel));

    GstBus* bus = gst_element_get_bus(pipeline);
    // A sync handler runs on the thread that posts the message, so errors are seen without a GLib
    // main loop.
    gst_bus_set_sync_handler(bus, &on_bus_message, weak_copy(),
                             [](gpointer data) { free_weak(data); });
    gst_object_unref(bus);

    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw std::runtime_error("The WebRTC element could not start");
}

void WebRTCPeer::Impl::configure_ice(const QList<webrtc_peer::IceServer>& ice_servers)
{
    bool stun_set = false;
    for (const auto& server : ice_servers) {
        for (const QString& url : server.urls) {
            // webrtcbin has one "stun-server" property, so the first STUN URL wins. A later one
            // falls through to turn_uri(), which does not match it, and is passed over. TURN
            // servers add up instead.
            if (const auto stun = webrtc_peer::stun_uri(url); stun && !stun_set) {
                g_object_set(webrtc, "stun-server", stun->toUtf8().constData(), nullptr);
                stun_set = true;
            } else if (const auto turn =
                           webrtc_peer::turn_uri(url, server.username, server.credential)) {
                gboolean added = FALSE;
                g_signal_emit_by_name(webrtc, "add-turn-server", turn->toUtf8().constData(),
                                      &added);
                // A refused server does not stop the others. The URI holds the username and
                // credential, so it must stay out of this message.
                if (!added)
                    qCWarning(lcRemote) << "TURN server refused by the WebRTC stack";
            }
        }
    }

    GObject* ice = nullptr;
    // g_object_get() returns a new reference to the object, hence the unref once the inner agent
    // has been fetched.
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (ice == nullptr)
        return;
    NiceAgent* agent = nullptr;
    // The property is looked up first because GLib warns when asked for one that does not exist.
    // An ICE implementation without an inner agent is left with its defaults.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr)
        g_object_get(ice, "agent", &agent, nullptr);
    g_object_unref(ice);
    if (agent == nullptr)
        return;
    // Opening ports on the user's router is not ours to do.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp") != nullptr)
        g_object_set(agent, "upnp", FALSE, nullptr);
    // Comma-separated list of local addresses to gather from; empty entries are skipped and spaces
    // trimmed. When the list is empty nothing is added, and libnice discovers the interfaces
    // itself.
    const QString addresses = qEnvironmentVariable(webrtc_peer::ICE_ADDRESSES_VARIABLE);
    for (const QString& text : addresses.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        NiceAddress address;
        nice_address_init(&address);
        if (nice_address_set_from_string(&address, text.trimmed().toUtf8().constData()))
            nice_agent_add_local_address(agent, &address);
        else
            qCWarning(lcRemote) << "Ignoring ICE address" << text;
    }
    g_object_unref(agent);
}

void WebRTCPeer::Impl::wire_channel(GstWebRTCDataChannel* new_channel)
{
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_set(new_channel, "buffered-amount-low-threshold",
                 guint64(webrtc_peer::BUFFERED_AMOUNT_LOW_BYTES), nullptr);
    {
        std::lock_guard lock(mutex);
        if (shutting_down)
            return;
        if (channel != nullptr) {
            for (gulong handler : channel_handlers)
                g_signal_handler_disconnect(channel, handler);
            gst_object_unref(channel);
        }
        channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(new_channel));
        channel_handlers = {
            connect(channel, "on-open", &on_channel_open),
            connect(channel, "on-close", &on_channel_close),
            connect(channel, "on-error", &on_channel_error),
            connect(channel, "on-message-string", &on_string),
            connect(channel, "on-message-data", &on_data),
            connect(channel, "on-buffered-amount-low", &on_buffered_amount_low),
        };
        g_object_get(channel, "ready-state", &state, nullptr);
    }
    // A channel announced by the offerer may be open before anyone listened for it.
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
        notify(&Events::channel_open);
}

// Sends the "closed" connection state at most once. The flag is set under the lock but the event
// goes out after it, since notify() locks again.
void WebRTCPeer::Impl::report_closed()
{
    {
        std::lock_guard lock(mutex);
        if (reported_closed)
            return;
        reported_closed = true;
    }
    notify(&Events::connection_state, QStringLiteral("closed"));
}

// Delivers the waiting description once gathering is complete. It is called from the gathering
// signal and from the set-local-description reply, because either can come last; the call that
// finds the other half missing just returns.
void WebRTCPeer::Impl::finish_description_if_gathered()
{
    GstWebRTCICEGatheringState gathering = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &gathering, nullptr);
    if (gathering != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
        return;
    DescriptionDone done;
    {
        std::lock_guard lock(mutex);
        // Taking the callback out under the lock means that only one of two simultaneous callers
        // gets it. It is cleared explicitly because a moved-from std::function has no specified
        // content.
        done = std::move(pending_description);
        pending_description = nullptr;
    }
    if (!done)
        return;
    GstWebRTCSessionDescription* local = nullptr;
    // Read only now so that the text includes the gathered ICE candidates; nothing in this class
    // sends candidates separately. The property returns a copy, freed below.
    g_object_get(webrtc, "local-description", &local, nullptr);
    if (local == nullptr) {
        done(std::nullopt, QStringLiteral("No local description"));
        return;
    }
    gchar* text = gst_sdp_message_as_text(local->sdp);
    const Description description{
        .sdp = QString::fromUtf8(text),
        .type = QString::fromUtf8(gst_webrtc_sdp_type_to_string(local->type))};
    g_free(text);
    gst_webrtc_session_description_free(local);
    done(description, {});
}

// Ends the connection in a fixed order: detach the channel, report the end, silence events, close
// the channel, then stop the pipeline. It also cleans up after a start() that failed halfway, so
// the pipeline may be null here.
void WebRTCPeer::Impl::shut_down()
{
    GstWebRTCDataChannel* old_channel = nullptr;
    std::vector<gulong> old_handlers;
    {
        // Only the first caller goes on, so the pipeline and channel are released exactly once
        // even when the session's close and its destructor meet on two threads.
        std::lock_guard lock(mutex);
        if (std::exchange(shutting_down, true))
            return;
        // From here on send() and the channel queries find no channel, while this function still
        // holds the reference it needs for closing.
        old_channel = std::exchange(channel, nullptr);
        old_handlers = std::move(channel_handlers);
    }
    // Must come before `closed` is set, or notify() would drop this last event.
    report_closed();
    {
        std::lock_guard lock(mutex);
        closed = true;
        // Callbacks still waiting are discarded without being called, so a description requested
        // shortly before closing may never be answered.
        pending_description = nullptr;
        pending_channel_close = nullptr;
    }
    if (old_channel != nullptr) {
        // Tells the other side at once instead of leaving it to its time-outs; a channel already
        // closing (close_channel ran first) is not closed a second time.
        GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
        g_object_get(old_channel, "ready-state", &state, nullptr);
        if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN ||
            state == GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING)
            gst_webrtc_data_channel_close(old_channel);
        // Disconnecting also destroys the closures, and with them their weak copies of Impl.
        for (gulong handler : old_handlers)
            g_signal_handler_disconnect(old_channel, handler);
        gst_object_unref(old_channel);
    }
    if (pipeline != nullptr) {
        // GStreamer requires an element to be in the NULL state before its last reference goes.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        for (gulong handler : webrtc_handlers)
            g_signal_handler_disconnect(webrtc, handler);
        GstBus* bus = gst_element_get_bus(pipeline);
        // Replacing the handler runs its destroy notification, which frees the weak copy given to
        // the bus in start().
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        // This releases webrtcbin too, as the pipeline owns it, so both pointers are cleared
        // together.
        gst_object_unref(pipeline);
        pipeline = nullptr;
        webrtc = nullptr;
    }
}

// "closed" takes the path through report_closed(), so it is not repeated when the channel or
// shutdown has already reported it. Other states are passed on as they come.
void WebRTCPeer::Impl::on_connection_state(GstElement* element, GParamSpec*, gpointer data)
{
    const auto self = from(data);
    if (!self)
        return;
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(element, "connection-state", &state, nullptr);
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED)
        self->report_closed();
    else
        self->notify(&Events::connection_state, connection_state_text(state));
}

// Called for each change of the gathering state; finish_description_if_gathered() reads the state
// itself and ignores those before completion.
void WebRTCPeer::Impl::on_gathering_state(GstElement*, GParamSpec*, gpointer data)
{
    if (const auto self = from(data))
        self->finish_description_if_gathered();
}

// Fires for a channel opened by the other side. This is how the answering peer gets its channel,
// while the offering one calls create_data_channel().
void WebRTCPeer::Impl::on_data_channel(GstElement*, GstWebRTCDataChannel* channel, gpointer data)
{
    if (const auto self = from(data))
        self->wire_channel(channel);
}

void WebRTCPeer::Impl::on_channel_open(GstWebRTCDataChannel*, gpointer data)
{
    if (const auto self = from(data))
        self->notify(&Events::channel_open);
}

// The events go out first and the close_channel() callback last. If an event handler calls
// close(), shut_down() has cleared that callback by then and it is not run.
void WebRTCPeer::Impl::on_channel_close(GstWebRTCDataChannel*, gpointer data)
{
    if (const auto self = from(data)) {
        self->notify(&Events::channel_closed);
        self->report_closed();
        std::function<void()> closed;
        {
            std::lock_guard lock(self->mutex);
            closed = std::exchange(self->pending_channel_close, nullptr);
        }
        if (closed)
            closed();
    }
}

// A channel error is treated as the end of the whole connection, since the peer has no use beyond
// its channel.
void WebRTCPeer::Impl::on_channel_error(GstWebRTCDataChannel*, GError* error, gpointer data)
{
    if (const auto self = from(data)) {
        qCInfo(lcRemote) << "Data channel error:"
                         << (error != nullptr ? error->message : "unknown");
        self->notify(&Events::channel_closed);
        self->report_closed();
    }
}

// The text belongs to the stack, so QByteArray copies it up to its terminating zero. A null
// pointer becomes an empty text message.
void WebRTCPeer::Impl::on_string(GstWebRTCDataChannel*, const gchar* text, gpointer data)
{
    if (const auto self = from(data))
        self->notify(&Events::message,
                     DataMessage{.kind = DataMessage::Kind::Text,
                                 .bytes = QByteArray(text != nullptr ? text : "")});
}

// Copies the borrowed bytes with their explicit length, so zeros inside binary data survive. With
// null `bytes` the size stays 0 and the message is empty.
void WebRTCPeer::Impl::on_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer data)
{
    const auto self = from(data);
    if (!self)
        return;
    gsize size = 0;
    const auto* raw =
        static_cast<const char*>(bytes != nullptr ? g_bytes_get_data(bytes, &size) : nullptr);
    self->notify(&Events::message,
                 DataMessage{.kind = DataMessage::Kind::Binary,
                             .bytes = QByteArray(raw, static_cast<qsizetype>(size))});
}

void WebRTCPeer::Impl::on_buffered_amount_low(GstWebRTCDataChannel*, gpointer data)
{
    if (const auto self = from(data))
        self->notify(&Events::buffered_amount_low);
}

GstBusSyncReply WebRTCPeer::Impl::on_bus_message(GstBus*, GstMessage* message, gpointer data)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        qCInfo(lcRemote) << "WebRTC stack error:"
                         << (error != nullptr ? error->message : "unknown");
        g_clear_error(&error);
        // The association is gone (an SCTP or DTLS failure): nothing more will arrive.
        if (const auto self = from(data))
            self->report_closed();
    }
    // A dropped message is the handler's to free; each one holds its source, so one left
    // behind keeps the pipeline, the ICE agent with its sockets and its thread alive for good.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// ---- WebRTCPeer ------------------------------------------------------------------------------

namespace {

// Travels with a promise as its user data. The weak pointer keeps an unanswered promise from
// holding the peer alive.
struct PromiseStep {
    std::weak_ptr<WebRTCPeer::Impl> impl;
    std::function<void(const std::shared_ptr<WebRTCPeer::Impl>&, const GstStructure*)> then;
};

// A promise whose reply runs `then` on the stack's thread while the peer still exists.
GstPromise* make_promise(
    const std::shared_ptr<WebRTCPeer::Impl>& impl,
    std::function<void(const std::shared_ptr<WebRTCPeer::Impl>&, const GstStructure*)> then)
{
    // Deleted by the promise's destroy notification rather than after the reply, so it is freed
    // even if no reply ever comes.
    auto* step = new PromiseStep{impl, std::move(then)};
    return gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            auto* step = static_cast<PromiseStep*>(data);
            const auto self = step->impl.lock();
            // With the peer gone, `then` is dropped uncalled, along with the callbacks it
            // captured.
            if (!self)
                return;
            // The reply belongs to the promise, so `then` must copy out whatever it wants to keep.
            const GstStructure* reply = gst_promise_get_reply(promise);
            step->then(self, reply);
        },
        step, [](gpointer data) { delete static_cast<PromiseStep*>(data); });
}

// Returns null for text that cannot be used; otherwise the caller frees the result.
GstWebRTCSessionDescription* parse_description(const Description& description,
                                               GstWebRTCSDPType type)
{
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(description.sdp.toUtf8().constData(), &sdp) != GST_SDP_OK)
        return nullptr;
    // The stack never answers for a description without any media section.
    if (gst_sdp_message_medias_len(sdp) == 0) {
        gst_sdp_message_free(sdp);
        return nullptr;
    }
    // The new description takes over `sdp`, which is why it is freed by hand only on the refusal
    // above.
    return gst_webrtc_session_description_new(type, sdp);
}

// Sets `description` as the local one, then waits for gathering before `done` runs.
void set_local_and_wait(const std::shared_ptr<WebRTCPeer::Impl>& impl,
                        GstWebRTCSessionDescription* description, WebRTCPeer::DescriptionDone done)
{
    {
        // The callback is stored before the request is sent, because gathering can finish before
        // the reply is handled. There is one slot, so one description may be in progress at a
        // time.
        std::lock_guard lock(impl->mutex);
        // shut_down() has already emptied the slot, and nothing would run a callback stored after
        // it.
        if (impl->closed)
            return;
        impl->pending_description = std::move(done);
    }
    GstPromise* promise = make_promise(
        impl, [](const std::shared_ptr<WebRTCPeer::Impl>& self, const GstStructure* reply) {
            if (const QString error = reply_error(reply); !error.isEmpty()) {
                WebRTCPeer::DescriptionDone failed;
                {
                    std::lock_guard lock(self->mutex);
                    // Taken out of the slot so that a later gathering signal cannot run the same
                    // callback again after this failure.
                    failed = std::exchange(self->pending_description, nullptr);
                }
                if (failed)
                    failed(std::nullopt, error);
                return;
            }
            // Gathering may already be complete by now, and then no further signal would come to
            // finish the description.
            self->finish_description_if_gathered();
        });
    g_signal_emit_by_name(impl->webrtc, "set-local-description", description, promise);
    // Drops only this function's reference; the stack keeps its own until it has replied.
    gst_promise_unref(promise);
}

// Reads the description a create-offer or create-answer reply carries under `field`.
GstWebRTCSessionDescription* take_created(const GstStructure* reply, const char* field)
{
    // Stays null when the reply lacks the field. Otherwise gst_structure_get() hands over a copy
    // that the caller must free.
    GstWebRTCSessionDescription* description = nullptr;
    if (reply != nullptr && gst_structure_has_field(reply, field))
        gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
    return description;
}

// create-offer or create-answer, then set-local-description, then the gathered description.
void create_description(const std::shared_ptr<WebRTCPeer::Impl>& impl, const char* action,
                        const char* field, WebRTCPeer::DescriptionDone done)
{
    // `field` is captured as a bare pointer and read when the reply arrives, so callers must pass
    // a string that lives on, such as a literal. It has to fit `action`: "create-offer" replies
    // under "offer".
    GstPromise* promise = make_promise(
        impl, [field, done = std::move(done)](const std::shared_ptr<WebRTCPeer::Impl>& self,
                                              const GstStructure* reply) {
            GstWebRTCSessionDescription* created = take_created(reply, field);
            if (created == nullptr) {
                const QString error = reply_error(reply);
                done(std::nullopt,
                     error.isEmpty() ? QStringLiteral("No description was created") : error);
                return;
            }
            set_local_and_wait(self, created, done);
            gst_webrtc_session_description_free(created);
        });
    g_signal_emit_by_name(impl->webrtc, action, nullptr, promise);
    gst_promise_unref(promise);
}

// set-remote-description, then `then` with the stack's failure text (empty on success).
void set_remote(const std::shared_ptr<WebRTCPeer::Impl>& impl, const Description& description,
                GstWebRTCSDPType type, std::function<void(QString)> then)
{
    GstWebRTCSessionDescription* parsed = parse_description(description, type);
    if (parsed == nullptr) {
        // On this path `then` runs at once on the caller's thread; otherwise it runs later, on the
        // stack's.
        then(QStringLiteral("The session description could not be parsed"));
        return;
    }
    GstPromise* promise = make_promise(
        impl, [then = std::move(then)](const std::shared_ptr<WebRTCPeer::Impl>&,
                                       const GstStructure* reply) { then(reply_error(reply)); });
    g_signal_emit_by_name(impl->webrtc, "set-remote-description", parsed, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(parsed);
}

// An exact, case-sensitive match. Other SDP types, such as "pranswer" or "rollback", give no value
// and are refused by the callers.
std::optional<GstWebRTCSDPType> sdp_type(const QString& type)
{
    if (type == QLatin1String("offer"))
        return GST_WEBRTC_SDP_TYPE_OFFER;
    if (type == QLatin1String("answer"))
        return GST_WEBRTC_SDP_TYPE_ANSWER;
    return std::nullopt;
}

} // namespace

WebRTCPeer::WebRTCPeer(const QList<webrtc_peer::IceServer>& ice_servers, Events events)
    : _impl(std::make_shared<Impl>())
{
    ensure_gstreamer();
    // Set before start() because callbacks can fire once the pipeline runs. No lock is needed yet,
    // as nothing is connected.
    _impl->events = std::move(events);
    try {
        _impl->start(ice_servers);
    } catch (...) {
        // A destructor does not run for an object whose constructor threw, so the half-built
        // pipeline is released here. The events handler sees "closed" before the exception leaves.
        _impl->shut_down();
        throw;
    }
}

WebRTCPeer::~WebRTCPeer()
{
    // Harmless after an explicit close(), because shut_down() lets only its first call through.
    close();
}

// Call this before create_offer(): an offer made without a channel has no media section, and
// parse_description() refuses such a description on the other side.
void WebRTCPeer::create_data_channel(const QString& label)
{
    GstWebRTCDataChannel* channel = nullptr;
    GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
    // The signal returns a reference owned by this function; it is dropped at the end, after
    // wire_channel() has taken its own.
    g_signal_emit_by_name(_impl->webrtc, "create-data-channel", label.toUtf8().constData(), options,
                          &channel);
    gst_structure_free(options);
    if (channel == nullptr)
        throw std::runtime_error("The data channel could not be created");
    _impl->wire_channel(channel);
    gst_object_unref(channel);
}

// `done` runs once gathering is complete, usually on a stack thread and well after this call
// returns.
void WebRTCPeer::create_offer(DescriptionDone done)
{
    create_description(_impl, "create-offer", "offer", std::move(done));
}

void WebRTCPeer::create_answer(const Description& offer, DescriptionDone done)
{
    const auto type = sdp_type(offer.type);
    // An optional without a value also compares unequal, so unknown types are refused here and
    // dereferencing `type` below is valid. A description of type "answer" fails with "Not an
    // offer: answer".
    if (type != GST_WEBRTC_SDP_TYPE_OFFER) {
        done(std::nullopt, QStringLiteral("Not an offer: ") + offer.type);
        return;
    }
    set_remote(_impl, offer, *type,
               [weak = std::weak_ptr(_impl), done = std::move(done)](const QString& error) {
                   const auto self = weak.lock();
                   if (!self)
                       return;
                   if (!error.isEmpty()) {
                       done(std::nullopt, error);
                       return;
                   }
                   // The answer can be created only after the offer is in place, since it is
                   // derived from it.
                   create_description(self, "create-answer", "answer", done);
               });
}

// `done` receives an empty text on success. That means the answer was accepted, not that the peers
// are connected; the connection_state event tells that.
void WebRTCPeer::set_remote_answer(const Description& answer, Done done)
{
    const auto type = sdp_type(answer.type);
    if (type != GST_WEBRTC_SDP_TYPE_ANSWER) {
        done(QStringLiteral("Not an answer: ") + answer.type);
        return;
    }
    set_remote(_impl, answer, *type, std::move(done));
}

SendResult WebRTCPeer::send(const DataMessage& message, QString* error)
{
    GstWebRTCDataChannel* channel = nullptr;
    {
        std::lock_guard lock(_impl->mutex);
        if (_impl->channel == nullptr)
            return SendResult::NotOpen;
        // The extra reference keeps the channel alive if shut_down() runs on another thread, so
        // sending can go on without holding the mutex.
        channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(_impl->channel));
    }
    const auto fail = [&](SendResult result, const QString& text) {
        if (error != nullptr)
            *error = text;
        return result;
    };
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel, "ready-state", &state, nullptr);
    SendResult result = SendResult::Sent;
    if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
        result = fail(SendResult::NotOpen, QStringLiteral("the channel is not open"));
    } else if (message.bytes.isEmpty()) {
        // Checked after the state, so an empty message on a closed channel gives NotOpen, not
        // Failed.
        result = fail(SendResult::Failed, QStringLiteral("empty message"));
    } else if (message.bytes.size() > webrtc_peer::MAX_MESSAGE_BYTES) {
        // The limit counts bytes, not characters, and a message of exactly MAX_MESSAGE_BYTES still
        // passes.
        result = fail(SendResult::Failed,
                      QStringLiteral("message over %1 bytes").arg(webrtc_peer::MAX_MESSAGE_BYTES));
    } else {
        GError* send_error = nullptr;
        gboolean sent = FALSE;
        if (message.kind == DataMessage::Kind::Text) {
            // The text is passed as a zero-terminated string, so it must not contain a zero byte.
            sent = gst_webrtc_data_channel_send_string_full(channel, message.bytes.constData(),
                                                            &send_error);
        } else {
            GBytes* bytes =
                g_bytes_new(message.bytes.constData(), static_cast<gsize>(message.bytes.size()));
            sent = gst_webrtc_data_channel_send_data_full(channel, bytes, &send_error);
            g_bytes_unref(bytes);
        }
        if (!sent) {
            // The channel can close between the check above and the send. That error is mapped to
            // NotOpen, so callers get the same result whichever of the two notices it.
            const bool invalid_state = send_error != nullptr &&
                                       send_error->domain == webrtc_error_domain() &&
                                       send_error->code == GST_WEBRTC_ERROR_INVALID_STATE;
            result = fail(invalid_state ? SendResult::NotOpen : SendResult::Failed,
                          send_error != nullptr ? QString::fromUtf8(send_error->message)
                                                : QStringLiteral("send failed"));
        }
        g_clear_error(&send_error);
    }
    gst_object_unref(channel);
    return result;
}

qint64 WebRTCPeer::buffered_amount() const
{
    std::lock_guard lock(_impl->mutex);
    // -1 sets "no channel" apart from 0, which means that nothing is waiting to be sent.
    if (_impl->channel == nullptr)
        return -1;
    // g_object_get() writes through an untyped pointer, so the variable must have the property's
    // full 64-bit width.
    guint64 amount = 0;
    g_object_get(_impl->channel, "buffered-amount", &amount, nullptr);
    return static_cast<qint64>(amount);
}

QString WebRTCPeer::channel_ready_state() const
{
    std::lock_guard lock(_impl->mutex);
    // "none" is not a state of the stack; it tells a missing channel from one that exists but is
    // closed.
    if (_impl->channel == nullptr)
        return QStringLiteral("none");
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(_impl->channel, "ready-state", &state, nullptr);
    return ready_state_text(state);
}

bool WebRTCPeer::has_channel() const
{
    std::lock_guard lock(_impl->mutex);
    return _impl->channel != nullptr;
}

// Closes the channel alone and runs `closed` when that is complete. If no open channel exists,
// `closed` runs right away on the caller's thread, so it must not be empty.
void WebRTCPeer::close_channel(std::function<void()> closed)
{
    GstWebRTCDataChannel* channel = nullptr;
    {
        std::lock_guard lock(_impl->mutex);
        if (_impl->channel != nullptr && !_impl->closed) {
            GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
            g_object_get(_impl->channel, "ready-state", &state, nullptr);
            if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
                channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(_impl->channel));
                // Stored before the close is requested, so the close signal cannot arrive before
                // there is a callback to run.
                _impl->pending_channel_close = closed;
            }
        }
    }
    if (channel == nullptr) {
        closed();
        return;
    }
    // Called without the mutex, because on_channel_close() needs it to pick up the callback.
    gst_webrtc_data_channel_close(channel);
    gst_object_unref(channel);
}

// Later calls return at once. To let the channel finish closing first, use close_channel() and
// call this from its callback.
void WebRTCPeer::close()
{
    _impl->shut_down();
}
