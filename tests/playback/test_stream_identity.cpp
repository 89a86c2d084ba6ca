/*
 * Checks what stream_identity::set_defaults() leaves in the environment for the sound server's
 * client library, first variable by variable against a table of user settings, then by playing a
 * tone through AudioEngine and reading what pactl lists. The environment belongs to the whole
 * process, so each test first creates a PulseVariables to put it back, then clears the variables,
 * and only then sets the defaults. In the second test all this comes before the engine opens a
 * stream.
 */
#include "library/store/database.h"
#include "playback/audio_engine.h"
#include "playback/stream_identity.h"
#include "support/audio_fixtures.h"
#include "support/pulse_sink.h"
#include "support/qt_printers.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace {

constexpr int WAIT_MS = 20000;

// The environment variables the sound server's client library reads properties from; each test
// leaves them as it found them.
class PulseVariables {
public:
    PulseVariables()
    {
        for (const QString& name : names())
            _saved[name] = qEnvironmentVariable(qPrintable(name));
    }
    ~PulseVariables()
    {
        // Removes everything first: a variable that was set during the test and not before it has
        // no entry in _saved and would otherwise stay behind.
        for (const QString& name : names())
            qunsetenv(qPrintable(name));
        for (const auto& [name, value] : _saved)
            qputenv(qPrintable(name), value.toUtf8());
    }

    static QStringList names()
    {
        QStringList found;
        // The environment is read afresh on each call, so variables set since the last one are
        // found too. The prefix covers the combined PULSE_PROP as well as the PULSE_PROP_ and
        // PULSE_PROP_OVERRIDE_ forms.
        for (const QString& entry : QProcessEnvironment::systemEnvironment().keys()) {
            if (entry.startsWith(QLatin1String("PULSE_PROP")))
                found.append(entry);
        }
        return found;
    }

    static void clear()
    {
        for (const QString& name : names())
            qunsetenv(qPrintable(name));
    }

private:
    std::map<QString, QString> _saved;
};

// Keeps an unset variable apart from one set to nothing, which compare equal as plain QStrings.
std::optional<QString> variable(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name);
}

TEST(StreamIdentity, SetsWhatTheUserHasNotSet)
{
    const PulseVariables restore;
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> users; // set before
        // Expected afterwards; absent: not set at all.
        std::optional<QString> name_override, name, icon, role;
    };
    const QString ours_name = stream_identity::APPLICATION_NAME;
    const QString ours_icon = stream_identity::ICON_NAME;
    const QString ours_role = stream_identity::MEDIA_ROLE;
    // A key inside the combined form counts as set by the user only if it matches whole:
    // media.role holds back our role, x-media.role does not. The quoted icon name with a space in
    // it must be recognised as well.
    const Case cases[] = {
        {"nothing set", {}, ours_name, std::nullopt, ours_icon, ours_role},
        {"a name of the user's",
         {{"PULSE_PROP_application.name", "Mine"}},
         std::nullopt,
         QStringLiteral("Mine"),
         ours_icon,
         ours_role},
        {"an overriding name and role",
         {{"PULSE_PROP_OVERRIDE_application.name", "Mine"},
          {"PULSE_PROP_OVERRIDE_media.role", "video"}},
         QStringLiteral("Mine"),
         std::nullopt,
         ours_icon,
         std::nullopt},
        {"the combined form",
         {{"PULSE_PROP", "media.role=video application.icon_name=\"my icon\""}},
         ours_name,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"a combined key that only ends like ours",
         {{"PULSE_PROP", "x-media.role=video"}},
         ours_name,
         std::nullopt,
         ours_icon,
         ours_role},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the defaults written for one case would look like the user's own settings
        // in the next.
        PulseVariables::clear();
        for (const auto& [name, value] : c.users)
            qputenv(name, value);
        stream_identity::set_defaults();
        EXPECT_EQ(variable("PULSE_PROP_OVERRIDE_application.name"), c.name_override);
        EXPECT_EQ(variable("PULSE_PROP_application.name"), c.name);
        EXPECT_EQ(variable("PULSE_PROP_application.icon_name"), c.icon);
        EXPECT_EQ(variable("PULSE_PROP_media.role"), c.role);
    }
}

// What the sound server lists of the streams playing into it.
std::optional<QString> sink_inputs()
{
    QProcess pactl; // reaches the sink's daemon through PULSE_SERVER, which the sink sets
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    // The exit code means something only after a normal exit, so a crash is ruled out before it is
    // read.
    if (!pactl.waitForFinished(WAIT_MS) || pactl.exitStatus() != QProcess::NormalExit ||
        pactl.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(pactl.readAllStandardOutput());
}

TEST(StreamIdentity, TheSoundServerListsThePlayerByName)
{
    const PulseVariables restore;
    PulseVariables::clear();
    stream_identity::set_defaults();
    // The PULSE_SERVER it sets does not begin with PULSE_PROP, so PulseVariables leaves it alone.
    const PulseSink sink;

    const TempDataDir data;
    database::initialize();
    QTemporaryDir media;
    const QString path =
        audio_fixtures::make_tone(media.path(), QStringLiteral("tone.flac"), 440, 5.0);
    database::insert_tracks({scanned_track(path, QStringLiteral("Artist"), QStringLiteral("Album"),
                                           QStringLiteral("Tone"))});
    const qint64 id =
        query_value(QStringLiteral("SELECT id FROM tracks WHERE filepath = ?"), {path})
            .toLongLong();

    AudioEngine engine;
    QStringList errors;
    QObject::connect(&engine, &AudioEngine::errorOccurred, &engine,
                     [&](const QString& message) { errors.append(message); });
    engine.play_queue(queue_entry::from_track_ids({id}));
    QString listing;
    const bool listed = wait_until(
        [&] {
            // A failed pactl run counts as nothing listed yet, and the wait goes on to the next
            // try.
            listing = sink_inputs().value_or(QString());
            return listing.contains(QLatin1String("application.name"));
        },
        WAIT_MS);
    // Checked before the listing, so that a playback error is printed even when no stream ever
    // appeared and the next line ends the test.
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(listed);
    const auto property = [](const char* key, const QString& value) {
        return QStringLiteral("%1 = \"%2\"").arg(QLatin1String(key), value);
    };
    EXPECT_TRUE(listing.contains(property("application.name", stream_identity::APPLICATION_NAME)))
        << listing.toStdString();
    EXPECT_TRUE(listing.contains(property("application.icon_name", stream_identity::ICON_NAME)));
    EXPECT_TRUE(listing.contains(property("media.role", stream_identity::MEDIA_ROLE)));
    engine.close_output_device();
}

} // namespace
