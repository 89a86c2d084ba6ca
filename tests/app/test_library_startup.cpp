// The library check before the window opens: a newer release's library is opened read-only with
// a word to the user and left byte for byte as it was; a damaged one is kept aside on the user's
// choice, or left intact when the user quits.
#include "app/library_startup.h"
#include "app/offline_window.h"
#include "library/store/database.h"
#include "support/scripted_prompts.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"

#include <QAction>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTableView>
#include <gtest/gtest.h>

namespace {

using library_startup::Outcome;

// A file that cannot be opened reads as empty, so it does not match the content of a real library.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sorted by name to compare directly with an expected list. A file beside the library, such as a
// write-ahead log or a copy set aside, shows up here too.
QStringList data_folder_files(const TempDataDir& data)
{
    return QDir(data.data_dir()).entryList(QDir::Files, QDir::Name);
}

// Writes an intact library of 200 tracks and then overwrites one of its pages.
QString damaged_library(const TempDataDir& data)
{
    const QString path = write_closed_library(200);
    overwrite_page(path, 3);
    // With no write-ahead log beside the library, SQLite has no other copy of the page to read in
    // place of the damaged one.
    EXPECT_EQ(data_folder_files(data), QStringList{database::DB_NAME});
    return path;
}

} // namespace

TEST(LibraryStartup, IntactLibraryStartsWithoutAQuestion)
{
    TempDataDir data;
    write_closed_library(5);
    ScriptedPrompts prompts;
    EXPECT_EQ(library_startup::prepare_library(prompts), Outcome::Start);
    EXPECT_TRUE(prompts.asked.isEmpty());
}

TEST(LibraryStartup, NewerLibraryIsShownReadOnlyAndLeftUntouched)
{
    TempDataDir data;
    const QString path = write_closed_library(3);
    database::set_setting(QStringLiteral("signaling_server_url"),
                          offline_window::UNREACHABLE_SIGNALING_URL);
    // Makes window.close() below a real quit, whether or not the desktop has a tray. It is stored
    // before the version is raised, so it belongs to the content that must stay unchanged.
    database::set_setting(QStringLiteral("close_button_action"), QStringLiteral("exit"));
    {
        // A separate connection, closed at the end of this block and so before the bytes are read.
        // user_version is a number that SQLite keeps in the file's header for the application's
        // own use.
        const SqliteConnection connection(path, database::BUSY_TIMEOUT_MS);
        // Everything written so far goes into the file itself, so that what is compared below
        // is the library as the newer release would have left it.
        connection.exec("PRAGMA user_version = 7; PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const QByteArray before = file_bytes(path);

    ScriptedPrompts prompts;
    ASSERT_EQ(library_startup::prepare_library(prompts), Outcome::Start);
    EXPECT_EQ(prompts.lines(ScriptedPrompts::Kind::Warning),
              QStringList{QStringLiteral("Orvella Music Library|This library was written by a "
                                         "newer version of Orvella Music Library. It is opened "
                                         "read-only; changes cannot be saved.")});

    {
        // The window opens, shows the library and closes; what it would save is refused.
        MainWindow window(offline_window::options(&prompts));
        window.show();
        // Three rows are the three tracks written above. Tables without a model are passed over.
        EXPECT_TRUE(wait_until([&window] {
            for (const QTableView* table : window.findChildren<QTableView*>())
                if (table->model() && table->model()->rowCount() == 3)
                    return true;
            return false;
        }));
        // Nothing offers what would only be refused, and the title says why.
        EXPECT_EQ(window.windowTitle(), MainWindow::READ_ONLY_TITLE);
        QStringList offered;
        for (const QAction* action : window.findChildren<QAction*>())
            if (action->isEnabled())
                offered << action->text();
        for (const QPushButton* button : window.findChildren<QPushButton*>())
            if (button->isEnabled())
                offered << button->text();
        // Shows that the collection works: the refused items would be missing from an empty list
        // as well.
        EXPECT_TRUE(offered.contains(QStringLiteral("Preferences…")));
        for (const QString& refused :
             {QStringLiteral("Scan Folder…"), QStringLiteral("Rescan All Watched Folders"),
              QStringLiteral("⟳ Rescan Folders"), QStringLiteral("Bulk Edit")})
            EXPECT_FALSE(offered.contains(refused)) << refused.toStdString();
        EXPECT_TRUE(window.close());
    }
    // Compared only after the window is destroyed, so that whatever it tries to save while closing
    // is covered too.
    EXPECT_EQ(file_bytes(path), before);
    EXPECT_EQ(query_value(QStringLiteral("PRAGMA user_version")), qint64(7));
}

TEST(LibraryStartup, DamagedLibraryIsLeftIntactWhenTheUserQuits)
{
    TempDataDir data;
    const QString path = damaged_library(data);
    const QByteArray damaged = file_bytes(path);

    ScriptedPrompts prompts;
    // Answers the question with its rejecting button, "Quit"; true would take the accepting one.
    prompts.choices = {false};
    EXPECT_EQ(library_startup::prepare_library(prompts), Outcome::Quit);
    // Exactly one question may be asked, and first() below needs it to be there.
    ASSERT_EQ(prompts.count(ScriptedPrompts::Kind::Choice), 1);
    const ScriptedPrompts::Question& asked = prompts.asked.first();
    EXPECT_TRUE(asked.text.contains(path)) << asked.text.toStdString();
    EXPECT_EQ(asked.buttons.accept, QStringLiteral("Keep It Aside and Start New"));
    EXPECT_EQ(asked.buttons.reject, QStringLiteral("Quit"));
    EXPECT_EQ(file_bytes(path), damaged);
    // Quitting leaves neither a copy set aside nor a new library behind.
    EXPECT_EQ(data_folder_files(data), QStringList{database::DB_NAME});
}

TEST(LibraryStartup, DamagedLibraryIsKeptAsideWhenTheUserChoosesANewOne)
{
    TempDataDir data;
    const QString path = damaged_library(data);
    const QByteArray damaged = file_bytes(path);
    // Taken before prepare_library(), which moves the damaged file away; afterwards there would be
    // nothing left to give this message.
    const QString message = database::check_library().message;
    ASSERT_FALSE(message.isEmpty());

    ScriptedPrompts prompts;
    prompts.choices = {true};
    EXPECT_EQ(library_startup::prepare_library(prompts), Outcome::Start);
    // SQLite's own words are shown.
    EXPECT_TRUE(prompts.asked.first().text.contains(message));
    // The name carries the current day as year, month and day, so the expected text has to be
    // built at run time.
    const QString aside_name =
        QStringLiteral("library-damaged-%1.db").arg(QDate::currentDate().toString(Qt::ISODate));
    EXPECT_EQ(prompts.lines(ScriptedPrompts::Kind::Information),
              QStringList{QStringLiteral("Orvella Music Library|The damaged library was kept as "
                                         "%1. A new library starts now.")
                              .arg(QDir::toNativeSeparators(data.file(aside_name)))});
    // The old content is found whole under the new name and no longer under the old one, so the
    // library was moved and not copied.
    EXPECT_EQ(file_bytes(data.file(aside_name)), damaged);
    EXPECT_FALSE(QFileInfo::exists(path));

    // prepare_library() only clears the place. The new library is created here and starts without
    // tracks.
    database::initialize();
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM tracks")), qint64(0));
}
