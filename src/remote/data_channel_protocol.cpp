#include "remote/data_channel_protocol.h"

#include "remote/remote_log.h"

#include <QJsonDocument>
#include <cmath>
#include <limits>

namespace data_channel_protocol {

namespace {

// Bytes of the brackets around a one-element array, which a measured element does not add to a
// message.
constexpr qsizetype ARRAY_BRACKETS_BYTES = 2;
// Bytes of the comma between two elements of an array.
constexpr qsizetype SEPARATOR_BYTES = 1;
// 2^63: the first whole double above qint64's range.
constexpr double QINT64_LIMIT = 9223372036854775808.0;

// An element of a result's `data` with the bytes it adds to a message's array.
struct SizedElement {
    QJsonValue value;
    qsizetype bytes = 0;
};

qsizetype encoded_size(const QJsonValue& element)
{
    return QJsonDocument(QJsonArray{element}).toJson(QJsonDocument::Compact).size() -
           ARRAY_BRACKETS_BYTES;
}

// The encoded size of `message` with an empty `data`: what every piece of it costs besides its
// elements.
qsizetype envelope_size(QJsonObject message)
{
    message.insert(member::DATA, QJsonArray());
    return encode(message).size();
}

qsizetype longest_text(const QJsonValue& element)
{
    if (element.isString())
        return element.toString().size();
    qsizetype longest = 0;
    if (element.isArray()) {
        for (const QJsonValue& value : element.toArray())
            longest = std::max(longest, longest_text(value));
    } else if (element.isObject()) {
        for (const QJsonValue& value : element.toObject())
            longest = std::max(longest, longest_text(value));
    }
    return longest;
}

// `text` cut to at most `max_chars` UTF-16 units, never between the halves of a surrogate pair.
QString cut_text(const QString& text, qsizetype max_chars)
{
    if (text.size() <= max_chars)
        return text;
    qsizetype length = max_chars;
    if (length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

// `element` with every text in it, at any depth, cut to at most `max_chars`.
QJsonValue with_texts_cut(const QJsonValue& element, qsizetype max_chars)
{
    if (element.isString())
        return cut_text(element.toString(), max_chars);
    if (element.isArray()) {
        QJsonArray cut;
        for (const QJsonValue& value : element.toArray())
            cut.append(with_texts_cut(value, max_chars));
        return cut;
    }
    if (element.isObject()) {
        QJsonObject cut = element.toObject();
        for (auto it = cut.begin(); it != cut.end(); ++it)
            it.value() = with_texts_cut(it.value(), max_chars);
        return cut;
    }
    return element;
}

// The element as it is when it fits in `budget` bytes; else with its texts cut to the longest
// length that fits; else absent. Texts are cut rather than the element dropped, so that a track
// with an absurdly long tag is still listed and playable.
std::optional<SizedElement> fitted(const QJsonValue& element, qsizetype budget)
{
    const qsizetype bytes = encoded_size(element);
    if (bytes <= budget)
        return SizedElement{element, bytes};
    const auto size_with_cut = [&element](qsizetype max_chars) {
        return encoded_size(with_texts_cut(element, max_chars));
    };
    if (size_with_cut(0) > budget) {
        qCWarning(lcRemote) << "Left out of a result an element of" << bytes
                            << "bytes that cannot fit in one message";
        return std::nullopt;
    }
    // The size grows with the allowed length: the longest length that fits lies in [fits, fails).
    qsizetype fits = 0;
    qsizetype fails = longest_text(element);
    while (fails - fits > 1) {
        const qsizetype middle = fits + (fails - fits) / 2;
        (size_with_cut(middle) <= budget ? fits : fails) = middle;
    }
    qCWarning(lcRemote) << "Cut the texts of a result element of" << bytes << "bytes to at most"
                        << fits << "characters so that it fits in one message";
    const QJsonValue cut = with_texts_cut(element, fits);
    return SizedElement{cut, encoded_size(cut)};
}

// `items` in consecutive pieces, each holding at most `max_items` and making a message of at most
// `max_bytes` around an envelope of `envelope_bytes`. No piece is empty.
QList<QJsonArray> pack(const QJsonArray& items, qsizetype envelope_bytes, qsizetype max_bytes,
                       qsizetype max_items)
{
    const qsizetype budget = max_bytes - envelope_bytes;
    QList<QJsonArray> pieces;
    QJsonArray piece;
    qsizetype piece_bytes = 0;
    for (const QJsonValue& item : items) {
        const std::optional<SizedElement> element = fitted(item, budget);
        if (!element)
            continue;
        if (!piece.isEmpty() && (piece.size() == max_items ||
                                 piece_bytes + SEPARATOR_BYTES + element->bytes > budget)) {
            pieces.append(piece);
            piece = QJsonArray();
            piece_bytes = 0;
        }
        piece_bytes += (piece.isEmpty() ? 0 : SEPARATOR_BYTES) + element->bytes;
        piece.append(element->value);
    }
    if (!piece.isEmpty())
        pieces.append(piece);
    return pieces;
}

} // namespace

std::optional<qint64> integer_value(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // A JSON integer is kept exactly; anything written with a fraction or exponent is a double.
    const QVariant number = value.toVariant();
    if (number.typeId() == QMetaType::LongLong)
        return number.toLongLong();
    const double whole = value.toDouble();
    if (std::trunc(whole) != whole || whole < -QINT64_LIMIT || whole >= QINT64_LIMIT)
        return std::nullopt;
    return qint64(whole);
}

std::optional<qint64> integer_member(const QJsonObject& message, const QString& name)
{
    return integer_value(message.value(name));
}

QJsonValue json_value(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QJsonValue::Null;
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
        return value.toLongLong();
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    default:
        return QJsonValue::fromVariant(value);
    }
}

QJsonObject listing_row(const QVariantMap& row)
{
    QJsonObject json;
    for (const QString& name : LISTING_ROW_MEMBERS)
        json.insert(name, json_value(row.value(name)));
    return json;
}

QJsonObject ping()
{
    return {{member::TYPE, type::PING}};
}

QJsonObject pong()
{
    return {{member::TYPE, type::PONG}};
}

QJsonObject error(const QString& message)
{
    return {{member::TYPE, type::ERROR_MESSAGE}, {member::MESSAGE, message}};
}

QJsonObject query(const QString& filter_text, const QString& search_category,
                  const std::optional<database::CategoryFilter>& category_filter)
{
    QJsonValue filter = QJsonValue::Null;
    if (category_filter)
        filter = QJsonArray{category_filter->field, json_value(category_filter->value)};
    return {{member::TYPE, type::QUERY},
            {member::KIND, QUERY_KIND_TRACKS},
            {member::FILTER_TEXT, filter_text},
            {member::SEARCH_CATEGORY, search_category},
            {member::CATEGORY_FILTER, filter}};
}

QJsonObject play_track(qint64 track_id)
{
    return {{member::TYPE, type::PLAY_TRACK}, {member::TRACK_ID, track_id}};
}

QJsonObject distinct_values(const QString& field, const QString& filter_text)
{
    return {{member::TYPE, type::DISTINCT_VALUES},
            {member::FIELD, field},
            {member::FILTER_TEXT, filter_text}};
}

QJsonObject file_start(qint64 track_id, const QString& filename, qint64 size, qint64 offset)
{
    return {{member::TYPE, type::FILE_START},
            {member::TRACK_ID, track_id},
            {member::FILENAME, filename},
            {member::SIZE, size},
            {member::OFFSET, offset}};
}

QJsonObject file_end(qint64 track_id)
{
    return {{member::TYPE, type::FILE_END}, {member::TRACK_ID, track_id}};
}

QList<QJsonObject> split_query_result(const QJsonArray& rows)
{
    QJsonObject chunk{{member::TYPE, type::QUERY_CHUNK}};
    const QList<QJsonArray> pieces =
        pack(rows, envelope_size(chunk), QUERY_CHUNK_MAX_BYTES, QUERY_ROWS_PER_CHUNK);
    QList<QJsonObject> messages;
    qsizetype total = 0;
    for (const QJsonArray& piece : pieces) {
        chunk.insert(member::DATA, piece);
        messages.append(chunk);
        total += piece.size();
    }
    messages.append({{member::TYPE, type::QUERY_END}, {member::TOTAL, total}});
    return messages;
}

QList<QJsonObject> split_result(const QJsonObject& result)
{
    const QJsonValue data = result.value(member::DATA);
    if (!data.isArray())
        return {result};
    QJsonObject chunk = result;
    chunk.insert(member::TYPE, type_of(result) + CHUNK_SUFFIX);
    // Pieces are sized for the chunk's envelope, which is longer than the final message's, so the
    // last piece fits in the final message as well.
    const QList<QJsonArray> pieces = pack(data.toArray(), envelope_size(chunk), MAX_MESSAGE_BYTES,
                                          std::numeric_limits<qsizetype>::max());
    QList<QJsonObject> messages;
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        chunk.insert(member::DATA, pieces[i]);
        messages.append(chunk);
    }
    QJsonObject last = result;
    last.insert(member::DATA, pieces.isEmpty() ? QJsonArray() : pieces.last());
    messages.append(last);
    return messages;
}

ResultJoiner::ResultJoiner(JoinLimits limits)
    : _limits(limits)
{}

std::optional<QJsonObject> ResultJoiner::take(const QString& peer_uuid, const QJsonObject& message,
                                              qsizetype wire_bytes)
{
    const QString message_type = type_of(message);
    const QJsonValue data = message.value(member::DATA);
    const auto hold = [&](const QString& result_type) {
        PeerHeld& peer = _held[peer_uuid];
        _hold(peer, peer.results[result_type], data, wire_bytes);
        return std::nullopt;
    };
    if (message_type == type::QUERY_CHUNK)
        return hold(type::QUERY_RESULT);
    if (message_type.endsWith(CHUNK_SUFFIX)) {
        const QString result_type = message_type.chopped(CHUNK_SUFFIX.size());
        if (SPLITTABLE_RESULTS.contains(result_type))
            return hold(result_type);
        return message;
    }
    const bool ends_query = message_type == type::QUERY_END;
    if (!ends_query && !SPLITTABLE_RESULTS.contains(message_type))
        return message;

    const QString result_type = ends_query ? type::QUERY_RESULT : message_type;
    PeerHeld& peer = _held[peer_uuid];
    Held held = peer.results.take(result_type);
    if (!ends_query)
        _hold(peer, held, data, wire_bytes);
    peer.last_cut = held.cut ? std::optional<qsizetype>(held.data.size()) : std::nullopt;
    if (peer.results.isEmpty() && !peer.last_cut)
        _held.remove(peer_uuid);
    if (ends_query)
        return QJsonObject{{member::TYPE, type::QUERY_RESULT}, {member::DATA, held.data}};
    QJsonObject result = message;
    result.insert(member::DATA, held.data);
    return result;
}

void ResultJoiner::_hold(const PeerHeld& peer, Held& held, const QJsonValue& data,
                         qsizetype wire_bytes) const
{
    if (held.cut)
        return;
    qsizetype rows = held.data.size();
    qsizetype bytes = held.bytes;
    for (const Held& other : peer.results) {
        if (&other != &held) {
            rows += other.data.size();
            bytes += other.bytes;
        }
    }
    if (bytes + wire_bytes > _limits.max_bytes) {
        held.cut = true;
        return;
    }
    held.bytes += wire_bytes;
    for (const QJsonValue& value : data.toArray()) {
        if (rows >= _limits.max_rows) {
            held.cut = true;
            return;
        }
        held.data.append(value);
        ++rows;
    }
}

std::optional<qsizetype> ResultJoiner::take_cut(const QString& peer_uuid)
{
    const auto peer = _held.find(peer_uuid);
    if (peer == _held.end())
        return std::nullopt;
    const std::optional<qsizetype> cut = std::exchange(peer->last_cut, std::nullopt);
    if (peer->results.isEmpty())
        _held.erase(peer);
    return cut;
}

void ResultJoiner::drop_peer(const QString& peer_uuid)
{
    _held.remove(peer_uuid);
}

} // namespace data_channel_protocol
