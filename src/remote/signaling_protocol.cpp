/*
 * Turns messages into frame bytes and back, holding no state. A frame goes through decode() first,
 * then type_of() and text_member() read strings from the object, giving a fallback instead of
 * failing on a wrong type.
 */
#include "remote/signaling_protocol.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace signaling_protocol {

QByteArray encode(const QJsonObject& message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

std::optional<QJsonObject> decode(QByteArrayView frame)
{
    if (frame.size() > MAX_FRAME_BYTES)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(frame.data(), frame.size()), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QString type_of(const QJsonObject& message)
{
    return text_member(message, member::TYPE);
}

QString text_member(const QJsonObject& message, const QString& name, const QString& fallback)
{
    const QJsonValue value = message.value(name);
    return value.isString() ? value.toString() : fallback;
}

bool is_pairing_code(QStringView code)
{
    if (code.size() != PAIRING_CODE_DIGITS)
        return false;
    // A range test rather than QChar::isDigit(), which would also accept the decimal digits of
    // other scripts.
    for (const QChar c : code) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace signaling_protocol
