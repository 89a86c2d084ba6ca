// The library and playback layers stay headless: a program linking every one of them, with a
// QCoreApplication and no GUI application, never loads Qt's GUI or widget libraries. (The remote
// side may use Qt Gui's images for album art it sends, never widgets.)
#include "core/settings.h"
#include "library/media/library_service.h"
#include "library/store/database.h"
#include "playback/audio_engine.h"
#include "support/temp_data_dir.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>

namespace {

QStringList loaded_qt_libraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList libraries;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype at = line.indexOf("libQt6");
        if (at < 0)
            continue;
        const QString name = QString::fromLatin1(line.mid(at).split('.').first());
        if (!libraries.contains(name))
            libraries.append(name);
    }
    return libraries;
}

TEST(Headless, EveryCoreLayerRunsWithoutGuiLibraries)
{
    const TempDataDir data;
    database::initialize();
    // One object of each layer, so that each is really linked in.
    EXPECT_EQ(database::read_setting(settings::VOLUME), settings::VOLUME.default_value);
    LibraryService service;
    const std::optional<MissingFilesReport> report = service.check_missing_files();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->missing.isEmpty());
    auto engine = std::make_unique<AudioEngine>();
    EXPECT_EQ(engine->get_volume(), settings::VOLUME.default_value);
    EXPECT_EQ(QCoreApplication::instance()->metaObject()->className(),
              QByteArrayLiteral("QCoreApplication"));

    const QStringList loaded = loaded_qt_libraries();
    EXPECT_TRUE(loaded.contains(QStringLiteral("libQt6Core")));
    EXPECT_FALSE(loaded.contains(QStringLiteral("libQt6Gui"))) << loaded.join(' ').toStdString();
    EXPECT_FALSE(loaded.contains(QStringLiteral("libQt6Widgets")));
}

} // namespace
