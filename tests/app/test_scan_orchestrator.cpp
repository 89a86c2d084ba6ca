// Scan runs as the window starts them: real folders of real audio files, the real store, the
// real worker threads, and the progress panel inside a window on the offscreen platform.
#include "app/scan_orchestrator.h"
#include "app/skipped_files.h"
#include "library/media/library_service.h"
#include "library/store/database.h"
#include "support/scripted_prompts.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/tone_files.h"
#include "support/wait_until.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// Runs scans over temporary folders and checks the outcome in three places: the tracks stored, the
// progress panel's text and the questions put to the user. The fixture gives the orchestrator a
// visible window as panel host and scripted prompts for answers. A run is started by a direct call
// but ends later, through the event loop, so the signal spy on scanRunFinished is set up before
// the run and waited on afterwards. Track counts include tracks whose file is missing, because a
// run marks those and keeps them.
constexpr int RUN_WAIT_MS = 20000;

class ScanOrchestratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A child widget reports itself visible only while its window is shown, so the checks on
        // the panel need this.
        window.resize(900, 600);
        window.show();
    }

    // Makes a folder of real FLAC files named track0.flac, track1.flac and so on, and returns its
    // cleaned path, the form compared with labels and stored folders.
    QString make_folder(const QString& name, int files)
    {
        const QString folder = music.filePath(name);
        QDir().mkpath(folder);
        for (int i = 0; i < files; ++i)
            make_tone_file(folder, QStringLiteral("track%1.flac").arg(i), QStringLiteral("flac"));
        return QDir::cleanPath(folder);
    }

    qint64 track_count()
    {
        return query_value(QStringLiteral("SELECT COUNT(*) FROM tracks")).toLongLong();
    }

    // Declared first so that the temporary data folder is there before the store opens and
    // outlives the members below.
    TempDataDir data;
    LibraryService store; // the store exists before anything reads a setting
    QTemporaryDir music;
    QWidget window;
    ScriptedPrompts prompts;
    // Holds pointers to the window and the prompts, so it is declared after them and destroyed
    // before them.
    ScanOrchestrator scans{&window, &prompts};
};

} // namespace

TEST_F(ScanOrchestratorTest, RescanOfTwoFoldersEndsWithOneSummaryOfBoth)
{
    database::add_watch_folder(make_folder(QStringLiteral("A"), 2));
    database::add_watch_folder(make_folder(QStringLiteral("B"), 1));
    // A track whose file is gone: the summary's missing-files check marks it and keeps it.
    database::insert_tracks(
        {scanned_track(music.filePath(QStringLiteral("gone.mp3")), QStringLiteral("X"),
                       QStringLiteral("Y"), QStringLiteral("Z"))});
    QSignalSpy finished(&scans, &ScanOrchestrator::scanRunFinished);

    scans.rescan_all_watched_folders();
    QProgressDialog* panel = scans.progress_panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->isWindow()); // inside the main window, not a window of its own
    EXPECT_TRUE(scans.is_run_under_way());

    ASSERT_TRUE(finished.wait(RUN_WAIT_MS));
    EXPECT_FALSE(scans.is_run_under_way());
    EXPECT_EQ(panel->labelText(),
              QStringLiteral("Rescan complete - 3 new track(s) added, 1 track(s) missing."));
    // The panel outlives its run until the user closes it; the button found in it now reads OK,
    // where during a run it cancels.
    auto* ok = panel->findChild<QPushButton*>();
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    // Two files from A, one from B and the entry without a file, which is still stored.
    EXPECT_EQ(track_count(), 4);
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM tracks WHERE missing = 1")),
              qint64(1));

    // "OK" only closes the finished run's panel; a run started since is untouched.
    database::add_watch_folder(make_folder(QStringLiteral("C"), 1));
    scans.rescan_all_watched_folders();
    QProgressDialog* second = scans.progress_panel();
    // This button belongs to the first run's panel; clicking it while the second run is going must
    // neither cancel that run nor replace its panel.
    ok->click();
    EXPECT_TRUE(scans.is_run_under_way());
    EXPECT_EQ(scans.progress_panel(), second);
    ASSERT_TRUE(finished.wait(RUN_WAIT_MS));
    EXPECT_EQ(track_count(), 5);
}

TEST_F(ScanOrchestratorTest, AFolderAddedInADialogShowsItsProgressInThatDialog)
{
    QDialog dialog(&window);
    dialog.resize(500, 400);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy finished(&scans, &ScanOrchestrator::scanRunFinished);

    scans.set_panel_host(&dialog);
    scans.scan_added_folder(make_folder(QStringLiteral("Added"), 2));
    // A guarded pointer, which turns null if the panel is deleted, for instance along with the
    // dialog that is its parent.
    QPointer<QProgressDialog> panel = scans.progress_panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parentWidget(), &dialog);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->isWindow());

    // The dialog closes: its panel moves back into the window rather than going with it.
    dialog.hide();
    scans.set_panel_host(nullptr);
    ASSERT_FALSE(panel.isNull());
    EXPECT_EQ(panel->parentWidget(), &window);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->isWindow());
    // wait() counts only signals that arrive after it starts, so a run that ended during the steps
    // above is looked for first.
    ASSERT_TRUE(finished.count() > 0 || finished.wait(RUN_WAIT_MS));
    EXPECT_EQ(track_count(), 2);
}

TEST_F(ScanOrchestratorTest, RescanWithoutWatchedFoldersSaysSo)
{
    scans.rescan_all_watched_folders();
    EXPECT_EQ(prompts.lines(ScriptedPrompts::Kind::Information),
              QStringList{"Rescan|No watched folders yet. Use File > Scan Folder first."});
    EXPECT_EQ(prompts.asked.first().parent, &window);
    EXPECT_FALSE(scans.is_run_under_way());
}

TEST_F(ScanOrchestratorTest, ScanFolderRemembersTheChosenFolder)
{
    // The slash in the closing tag makes this two nested folders, both created by mkpath; the
    // whole path still reads like bold text in HTML, which is what the label check below needs.
    const QString folder = make_folder(QStringLiteral("<b>Chosen</b>"), 1);
    prompts.folders = {folder, QString()}; // the second time the folder dialog is cancelled
    QSignalSpy finished(&scans, &ScanOrchestrator::scanRunFinished);
    scans.scan_folder();
    EXPECT_EQ(prompts.lines(ScriptedPrompts::Kind::Folder), QStringList{"Select Music Folder"});
    // The folder's name shows as it is, never as markup.
    auto* label = scans.progress_panel()->findChild<QLabel*>();
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("Scanning: %1").arg(folder));
    ASSERT_TRUE(finished.wait(RUN_WAIT_MS));
    ASSERT_EQ(database::list_watch_folders().size(), 1);
    EXPECT_EQ(database::list_watch_folders().first().second, folder);

    // The empty answer stands for a cancelled dialog, so no run starts, and all_answered confirms
    // that both prepared answers were used.
    scans.scan_folder();
    EXPECT_FALSE(scans.is_run_under_way());
    EXPECT_TRUE(prompts.all_answered());
}

TEST_F(ScanOrchestratorTest, StartupRunEndsWithScanCompleteAndRemovesNothing)
{
    database::set_setting(QStringLiteral("scan_on_startup"), true);
    database::add_watch_folder(make_folder(QStringLiteral("A"), 1));
    database::insert_tracks(
        {scanned_track(music.filePath(QStringLiteral("gone.mp3")), QStringLiteral("X"),
                       QStringLiteral("Y"), QStringLiteral("Z"))});
    QSignalSpy finished(&scans, &ScanOrchestrator::scanRunFinished);
    QSignalSpy messages(&scans, &ScanOrchestrator::statusMessage);

    scans.maybe_startup_scan();
    QPointer<QProgressDialog> panel = scans.progress_panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(finished.wait(RUN_WAIT_MS));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0][0].toString(), QStringLiteral("Scan complete"));
    EXPECT_EQ(messages[0][1].toInt(), 4000);
    // The panel may be hidden or already deleted, and either will do; unlike a rescan, this run
    // leaves no summary to close.
    EXPECT_TRUE(!panel || !panel->isVisible());
    EXPECT_EQ(track_count(), 2); // the missing track stays
}

TEST_F(ScanOrchestratorTest, StartupRunNeedsTheSettingAndAFolder)
{
    database::add_watch_folder(make_folder(QStringLiteral("A"), 1));
    scans.maybe_startup_scan(); // scan_on_startup defaults to off
    EXPECT_FALSE(scans.is_run_under_way());
}

TEST_F(ScanOrchestratorTest, BackgroundRunIsSilentAndATickDuringARunIsDropped)
{
    database::add_watch_folder(make_folder(QStringLiteral("A"), 2));
    QSignalSpy finished(&scans, &ScanOrchestrator::scanRunFinished);
    QSignalSpy messages(&scans, &ScanOrchestrator::statusMessage);

    scans.background_scan_tick();
    EXPECT_TRUE(scans.is_run_under_way());
    EXPECT_EQ(scans.progress_panel(), nullptr);
    scans.background_scan_tick(); // ignored, not remembered
    ASSERT_TRUE(finished.wait(RUN_WAIT_MS));
    // A second run, had the tick been remembered, would need time to end; the wait gives its
    // signal the chance to show up in the count.
    QTest::qWait(300);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(scans.is_run_under_way());
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(prompts.asked.isEmpty());
    EXPECT_EQ(track_count(), 2);
}

TEST_F(ScanOrchestratorTest, CancelEndsTheRunAtOnceWithoutSummary)
{
    database::add_watch_folder(make_folder(QStringLiteral("A"), 3));
    database::add_watch_folder(make_folder(QStringLiteral("B"), 3));
    QSignalSpy finished(&scans, &ScanOrchestrator::scanRunFinished);

    scans.rescan_all_watched_folders();
    QPointer<QProgressDialog> panel = scans.progress_panel();
    panel->findChild<QPushButton*>()->click();
    // Cancelling takes effect inside the click: the run counts as over before the test waits on
    // the event loop again, whatever its worker is still doing.
    EXPECT_FALSE(scans.is_run_under_way());
    EXPECT_TRUE(!panel || !panel->isVisible());

    // A new run can start at once and ends normally.
    scans.rescan_all_watched_folders();
    EXPECT_TRUE(scans.is_run_under_way());
    ASSERT_TRUE(finished.wait(RUN_WAIT_MS));
    // Leaves time for a late signal from the cancelled run, which would raise the count to 2.
    QTest::qWait(200);
    EXPECT_EQ(finished.size(), 1); // nothing from the cancelled run
    EXPECT_EQ(track_count(), 6);
}

TEST_F(ScanOrchestratorTest, AFailedFolderShowsItsErrorAndReleasesTheRun)
{
    database::add_watch_folder(make_folder(QStringLiteral("A"), 1));
    // Another connection holds the write lock past the store's busy wait.
    sqlite3* blocker = nullptr;
    // A connection of the test's own, separate from the store's, because a lock taken on the
    // store's connection would not hold that connection up.
    ASSERT_EQ(sqlite3_open(database::get_database_path().toUtf8().constData(), &blocker),
              SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once; a plain BEGIN would wait for the first
    // write and block nobody.
    ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    QSignalSpy messages(&scans, &ScanOrchestrator::errorMessage);
    QSignalSpy finished(&scans, &ScanOrchestrator::scanRunFinished);
    scans.rescan_all_watched_folders();
    ASSERT_TRUE(messages.wait(RUN_WAIT_MS));
    sqlite3_exec(blocker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(blocker);

    EXPECT_TRUE(messages[0][0].toString().startsWith(QStringLiteral("Scan error: ")));
    ASSERT_TRUE(finished.size() == 1 || finished.wait(RUN_WAIT_MS));
    EXPECT_FALSE(scans.is_run_under_way());
}

TEST_F(ScanOrchestratorTest, BackgroundTimerFollowsTheSettings)
{
    EXPECT_FALSE(scans.background_timer()->isActive());
    database::set_setting(QStringLiteral("background_scan_enabled"), true);
    database::set_setting(QStringLiteral("background_scan_minutes"), 5);
    scans.refresh_background_timer();
    EXPECT_TRUE(scans.background_timer()->isActive());
    EXPECT_EQ(scans.background_timer()->interval(), 5 * 60 * 1000);
    // A damaged value reads as the default hour instead of overflowing the interval.
    for (const QString& stored : {QStringLiteral("1e308"), QStringLiteral("50000"),
                                  QStringLiteral("nan"), QStringLiteral("0")}) {
        // 50000 minutes would be 3000000000 ms, more than the 2147483647 an int holds, and 1e308
        // is larger still; nan is no number and 0 would leave no pause between ticks. Each must
        // come out as 60 minutes, 3600000 ms.
        database::set_setting(QStringLiteral("background_scan_minutes"), stored);
        scans.refresh_background_timer();
        EXPECT_EQ(scans.background_timer()->interval(), 60 * 60 * 1000) << stored.toStdString();
    }

    database::set_setting(QStringLiteral("background_scan_enabled"), false);
    scans.refresh_background_timer();
    EXPECT_FALSE(scans.background_timer()->isActive());
}

// One library goes through three removals: nothing missing, two missing and kept, the same two
// missing and removed. The recorded prompts are cleared between them so that each check sees its
// own round.
TEST_F(ScanOrchestratorTest, TheUsersRemovalNamesTheMissingTracksAndRemovesThemOnlyWhenAsked)
{
    // No missing file: nothing to ask.
    QSignalSpy reloads(&scans, &ScanOrchestrator::missingFilesRemoved);
    scans.remove_missing_files();
    ASSERT_TRUE(wait_until([this] { return !prompts.asked.isEmpty(); }, RUN_WAIT_MS));
    EXPECT_EQ(prompts.lines(),
              QStringList{QStringLiteral("Remove Missing Tracks|No missing files found.")});
    // The next removal starts once no thread is left under the window, so it does not meet the one
    // before still finishing.
    ASSERT_TRUE(wait_until([this] { return window.findChildren<QThread*>().isEmpty(); }));

    const QString kept = make_folder(QStringLiteral("A"), 1) + QStringLiteral("/track0.flac");
    LibraryService().rescan_folder(music.filePath(QStringLiteral("A")));
    QStringList gone;
    for (const char* name : {"gone1.mp3", "gone2.mp3"}) {
        gone << QDir::toNativeSeparators(music.filePath(QLatin1String(name)));
        database::insert_tracks({scanned_track(gone.last(), QStringLiteral("X"),
                                               QStringLiteral("Y"), QStringLiteral("Z"))});
    }
    // One line of text and then one path per line, in the order the tracks were stored; only the
    // start of the question is compared with it, since more text may follow.
    const QString question =
        (QStringList{QStringLiteral("2 track(s) in the library have no file any more:")} + gone)
            .join(QLatin1Char('\n'));

    // Kept: the tracks stay, marked for the table.
    prompts.asked.clear();
    prompts.choices = {false};
    reloads.clear();
    scans.remove_missing_files();
    ASSERT_TRUE(wait_until([this] { return !prompts.asked.isEmpty(); }, RUN_WAIT_MS));
    ASSERT_EQ(prompts.count(ScriptedPrompts::Kind::Choice), 1);
    EXPECT_EQ(prompts.asked[0].title, QStringLiteral("Remove Missing Tracks"));
    EXPECT_TRUE(prompts.asked[0].text.startsWith(question)) << prompts.asked[0].text.toStdString();
    EXPECT_EQ(prompts.asked[0].buttons.accept, QStringLiteral("Remove"));
    EXPECT_EQ(prompts.asked[0].buttons.reject, QStringLiteral("Keep"));
    // The signal comes once although the answer was Keep and no track went, so its receivers must
    // not take it as proof of a removal.
    EXPECT_EQ(reloads.size(), 1);
    EXPECT_EQ(track_count(), 3);
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM tracks WHERE missing = 1")),
              qint64(2));
    ASSERT_TRUE(wait_until([this] { return window.findChildren<QThread*>().isEmpty(); }));

    // Removed: exactly the two missing tracks go.
    prompts.asked.clear();
    prompts.choices = {true};
    scans.remove_missing_files();
    // The question comes first and the report after the removal, so waiting for just any prompt
    // would read the count too early.
    ASSERT_TRUE(wait_until(
        [this] { return prompts.count(ScriptedPrompts::Kind::Information) == 1; }, RUN_WAIT_MS));
    EXPECT_EQ(prompts.lines(ScriptedPrompts::Kind::Information),
              QStringList{QStringLiteral(
                  "Remove Missing Tracks|Removed 2 missing track(s) from the library.")});
    EXPECT_EQ(track_count(), 1);
    // An unknown path gives no id, which value_or turns into 0 and so into a failure.
    EXPECT_GT(database::get_track_id(QDir::toNativeSeparators(kept)).value_or(0), 0);
    EXPECT_TRUE(prompts.all_answered());
}

namespace {

// A watched folder whose two tracks are both in the library and whose files are gone, while
// the folder itself is still there.
QString folder_with_every_track_missing(const QTemporaryDir& music)
{
    // The folder must already have been made under this name by the caller; the scan then stores
    // its tracks before the files are taken away.
    const QString folder = music.filePath(QStringLiteral("A"));
    LibraryService().rescan_folder(folder);
    QDir(folder).removeRecursively();
    // removeRecursively takes the folder too; writing a file that is not music brings it back, so
    // it counts as present without its tracks rather than as unavailable.
    write_bytes_file(folder, QStringLiteral("cover.jpg"), "not music");
    return QDir::toNativeSeparators(folder);
}

} // namespace

TEST_F(ScanOrchestratorTest, NoRunRemovesTracksEvenWhenAWholeFolderIsMissing)
{
    make_folder(QStringLiteral("A"), 2);
    // The folder is not passed to add_watch_folder here: the runs below reach it because scanning
    // it through the library service has made it a watched one.
    folder_with_every_track_missing(music);
    QSignalSpy finished(&scans, &ScanOrchestrator::scanRunFinished);
    QSignalSpy messages(&scans, &ScanOrchestrator::statusMessage);

    scans.rescan_all_watched_folders();
    QPointer<QProgressDialog> panel = scans.progress_panel();
    ASSERT_TRUE(finished.wait(RUN_WAIT_MS));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->labelText(),
              QStringLiteral("Rescan complete - 0 new track(s) added, 2 track(s) missing."));
    panel->findChild<QPushButton*>()->click();

    scans.background_scan_tick();
    ASSERT_TRUE(finished.wait(RUN_WAIT_MS));
    EXPECT_TRUE(prompts.asked.isEmpty()) << "no run asks; removing is the user's own act";
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(track_count(), 2);
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM tracks WHERE missing = 1")),
              qint64(2));
}

TEST_F(ScanOrchestratorTest, AnUnavailableFolderIsNamedAndKeepsItsTracks)
{
    const QString folder = QDir::toNativeSeparators(make_folder(QStringLiteral("A"), 2));
    LibraryService().rescan_folder(folder);
    const QString gone = music.filePath(QStringLiteral("unplugged"));
    // Renaming the folder away makes it unavailable as a whole; its tracks are then neither marked
    // as missing nor removed, unlike those of a folder that is there but lacks their files.
    ASSERT_TRUE(QDir().rename(folder, gone));
    QSignalSpy finished(&scans, &ScanOrchestrator::scanRunFinished);

    scans.rescan_all_watched_folders();
    QPointer<QProgressDialog> panel = scans.progress_panel();
    ASSERT_TRUE(finished.wait(RUN_WAIT_MS));
    EXPECT_TRUE(prompts.asked.isEmpty());
    EXPECT_EQ(track_count(), 2);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->labelText(),
              QStringLiteral("Rescan complete - 0 new track(s) added, 0 track(s) missing.\n"
                             "Folder not available: %1")
                  .arg(folder));

    // The stand-alone removal says the same.
    QSignalSpy removed(&scans, &ScanOrchestrator::missingFilesRemoved);
    scans.remove_missing_files();
    ASSERT_TRUE(removed.wait(RUN_WAIT_MS));
    EXPECT_EQ(prompts.lines(ScriptedPrompts::Kind::Information),
              QStringList{QStringLiteral("Remove Missing Tracks|No missing files found.\n"
                                         "Folder not available: %1")
                              .arg(folder)});
}

TEST_F(ScanOrchestratorTest, SkippedFilesAreCountedByReasonAndListedOneClickAway)
{
    const QString folder = make_folder(QStringLiteral("A"), 1);
    const QString broken = folder + QStringLiteral("/broken.mp3");
    const QString empty = folder + QStringLiteral("/empty.flac");
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 4096 bytes that are not audio stand for damage, while the file opened below and never
        // written has no bytes at all; both are closed at the end of the block, before the scan
        // reads them.
        file.write(QByteArray(4096, 'x'));
        QFile touched(empty);
        ASSERT_TRUE(touched.open(QIODevice::WriteOnly));
    }
    QSignalSpy finished(&scans, &ScanOrchestrator::scanRunFinished);
    QSignalSpy skipped(&scans, &ScanOrchestrator::filesSkipped);
    database::add_watch_folder(folder);
    scans.rescan_all_watched_folders();
    QProgressDialog* panel = scans.progress_panel();
    ASSERT_TRUE(finished.wait(RUN_WAIT_MS));
    // track0.flac is the new track; the two skipped files are split by reason, 1 + 1.
    EXPECT_EQ(panel->labelText(),
              QStringLiteral("Rescan complete - 1 new track(s) added, 0 track(s) missing.\n"
                             "2 file(s) skipped: 1 damaged or not a readable audio file, "
                             "1 empty file."));
    ASSERT_EQ(skipped.size(), 1);
    QStringList paths = skipped[0][0].toStringList();
    paths.sort();
    EXPECT_EQ(paths, (QStringList{broken, empty}));

    // The list names every file with its reason, as plain text.
    QWidget* list = skipped_files::show_list(&window, paths);
    auto* text = list->findChild<QPlainTextEdit*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText(), broken +
                                       QStringLiteral(" — damaged or not a readable audio file\n") +
                                       empty + QStringLiteral(" — empty file"));
    list->close();

    // A background run says nothing about them; a file gone since is named as such.
    scans.background_scan_tick();
    ASSERT_TRUE(finished.wait(RUN_WAIT_MS));
    EXPECT_EQ(skipped.size(), 1);
    QFile::remove(broken);
    // The reason is worked out from the file as it is now, not remembered from the scan, so
    // deleting it changes the answer.
    EXPECT_EQ(skipped_files::reason(broken), skipped_files::VANISHED);
    EXPECT_EQ(skipped_files::summary({}), QString());
}

TEST_F(ScanOrchestratorTest, NamesThatAreNotUtf8AreCountedInTheSummary)
{
    const QString folder = make_folder(QStringLiteral("A"), 1);
    // The bad names are built as bytes, because a QString holds text and cannot carry a stray byte
    // through to the file system.
    const QByteArray encoded = QFile::encodeName(folder);
    // 0xEF opens a three-byte UTF-8 sequence, but a plain v follows, so the name is not valid;
    // 0xE9 before the dot in the file's name fails the same way.
    ASSERT_EQ(::mkdir((encoded + "/na\xefve").constData(), 0755), 0);
    {
        QFile file(QFile::decodeName(encoded + "/tmp.mp3"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::rename((encoded + "/tmp.mp3").constData(), (encoded + "/caf\xe9.mp3").constData()),
              0);
    QSignalSpy finished(&scans, &ScanOrchestrator::scanRunFinished);
    database::add_watch_folder(folder);
    scans.rescan_all_watched_folders();
    QProgressDialog* panel = scans.progress_panel();
    ASSERT_TRUE(finished.wait(RUN_WAIT_MS));
    const QString text = panel->labelText();
    // The folder counts as one of the 2 skipped files, beside the mp3; the ordinary track is still
    // added.
    EXPECT_TRUE(text.startsWith(
        QStringLiteral("Rescan complete - 1 new track(s) added, 0 track(s) missing.\n"
                       "2 files skipped: their names are not valid UTF-8 (")))
        << text.toStdString();
    // In the message the undecodable byte shows as the replacement character U+FFFD.
    EXPECT_TRUE(text.contains(folder + QStringLiteral("/caf\uFFFD.mp3"))) << text.toStdString();
    EXPECT_TRUE(text.contains(folder + QStringLiteral("/na\uFFFDve"))) << text.toStdString();
}
