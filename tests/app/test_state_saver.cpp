// The saving schedule over a real store: a save is all of it or none of it even when the process
// is killed half-way through one, and a store that cannot be written is reported once per spell,
// in the window, with nothing written while the library file is away.
#include "app/main_window.h"
#include "app/offline_window.h"
#include "app/state_saver.h"
#include "app/status_line.h"
#include "core/settings.h"
#include "library/store/database.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString SAVED_QUEUE = QStringLiteral("1,2,3");
const QString SAVED_VIEW = QStringLiteral("library\n");

void seed_store()
{
    database::initialize();
    database::set_setting(settings::QUEUE_TRACK_IDS.key, SAVED_QUEUE);
    database::set_setting(settings::QUEUE_CURRENT_POS.key, QStringLiteral("0"));
    database::set_setting(window_memory::VIEW_KEY, SAVED_VIEW);
}

QString saved(const QString& key)
{
    database::forget_kept_connections();
    return database::get_setting(key).toString();
}

} // namespace

TEST(StateSaver, AProcessKilledInTheMiddleOfASaveKeepsTheSaveBefore)
{
    TempDataDir data;
    seed_store();
    database::forget_kept_connections();
    const QString library = data.file(QStringLiteral("library.db"));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The engine's part writes its first settings, then the process dies before the rest.
        StateSaver saver(
            {.save_engine =
                 [] {
                     database::set_setting(settings::QUEUE_TRACK_IDS.key, QStringLiteral("7,8,9"));
                     ::kill(::getpid(), SIGKILL);
                     database::set_setting(settings::QUEUE_CURRENT_POS.key, QStringLiteral("2"));
                 },
             .capture =
                 [] {
                     return window_memory::Texts{
                         {window_memory::VIEW_KEY, QStringLiteral("favourites\n")}};
                 },
             .library_path = library});
        saver.start();
        saver.save_last();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    EXPECT_EQ(saved(settings::QUEUE_TRACK_IDS.key), SAVED_QUEUE);
    EXPECT_EQ(saved(settings::QUEUE_CURRENT_POS.key), QStringLiteral("0"));
    EXPECT_EQ(saved(window_memory::VIEW_KEY), SAVED_VIEW);
}

TEST(StateSaver, ALibraryFileAwayIsReportedOncePerSpellAndNeverWritten)
{
    TempDataDir data;
    seed_store();
    // Stands for the library file: the saves' writes go to the test's store either way.
    QTemporaryDir folder;
    const QString library = folder.filePath(QStringLiteral("library.db"));
    int view = 0;
    StateSaver saver(
        {.save_engine = [] {},
         .capture =
             [&view] {
                 return window_memory::Texts{{window_memory::VIEW_KEY, QString::number(++view)}};
             },
         .library_path = library});
    QSignalSpy failures(&saver, &StateSaver::saveFailed);
    saver.start();

    // Away: reported at the first save, not again at the next, and nothing written.
    saver.changed();
    ASSERT_TRUE(wait_until([&] { return failures.count() == 1; }));
    EXPECT_EQ(failures.at(0).at(0).toString(), state_saver::GONE_REASON.arg(library));
    saver.changed();
    QTest::qWait(state_saver::CHANGE_DELAY_MS * 3);
    EXPECT_EQ(failures.count(), 1);
    EXPECT_EQ(view, 2);
    EXPECT_EQ(saved(window_memory::VIEW_KEY), SAVED_VIEW);

    // Back: the next change is written, and a new spell away is reported again.
    QFile file(library);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    saver.changed();
    ASSERT_TRUE(wait_until([] { return saved(window_memory::VIEW_KEY) == QStringLiteral("3"); }));
    ASSERT_TRUE(QFile::remove(library));
    saver.changed();
    ASSERT_TRUE(wait_until([&] { return failures.count() == 2; }));

    // The quit's save says why as well, and later changes are not taken.
    EXPECT_EQ(saver.save_last(), state_saver::GONE_REASON.arg(library));
    saver.changed();
    QTest::qWait(state_saver::CHANGE_DELAY_MS * 2);
    EXPECT_EQ(view, 5);
}

TEST(StateSaver, TheWindowShowsThatChangesCannotBeSaved)
{
    TempDataDir data;
    class Window : public MainWindow {
    public:
        Window()
            : MainWindow(offline_window::options())
        {}
    } window;
    window.show();
    // Saving has started once the restore is through; then another program takes the lock.
    QTest::qWait(state_saver::CHANGE_DELAY_MS);
    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open(data.file(QStringLiteral("library.db")).toUtf8().constData(), &locker),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(locker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    emit window.controller().setShuffleRequested(true);
    const bool shown = wait_until(
        [&] { return window.status().text().startsWith(state_saver::CANNOT_SAVE.arg(QString())); });
    sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(locker);
    EXPECT_TRUE(shown) << window.status().text().toStdString();
}
