#include "playback/stream_identity.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QtGlobal>

namespace stream_identity {

#ifdef Q_OS_LINUX
namespace {

constexpr const char* PREFIX = "PULSE_PROP_";
constexpr const char* OVERRIDE_PREFIX = "PULSE_PROP_OVERRIDE_";
// The combined form: space-separated key=value pairs.
constexpr const char* COMBINED = "PULSE_PROP";

enum class Precedence { Default, OverPlugin };

struct Property {
    const char* key;
    const QString& value;
    // The pulse plugin names its client "ALSA plug-in [program]" itself, and a plain PULSE_PROP_
    // value never replaces a property already set; only the OVERRIDE_ form does.
    Precedence precedence;
};

bool user_has_set(const char* key)
{
    if (qEnvironmentVariableIsSet(QByteArray(PREFIX).append(key).constData()) ||
        qEnvironmentVariableIsSet(QByteArray(OVERRIDE_PREFIX).append(key).constData()))
        return true;
    const QString combined = qEnvironmentVariable(COMBINED);
    const QRegularExpression pair(
        QStringLiteral("(^|\\s)%1\\s*=").arg(QRegularExpression::escape(QString::fromLatin1(key))));
    return combined.contains(pair);
}

} // namespace
#endif

void set_defaults()
{
#ifdef Q_OS_LINUX
    const Property properties[] = {
        {"application.name", APPLICATION_NAME, Precedence::OverPlugin},
        {"application.icon_name", ICON_NAME, Precedence::Default},
        {"media.role", MEDIA_ROLE, Precedence::Default},
    };
    for (const Property& property : properties) {
        if (user_has_set(property.key))
            continue;
        const char* prefix =
            property.precedence == Precedence::OverPlugin ? OVERRIDE_PREFIX : PREFIX;
        qputenv(QByteArray(prefix).append(property.key).constData(), property.value.toUtf8());
    }
#endif
}

} // namespace stream_identity
