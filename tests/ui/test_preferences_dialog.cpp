// The preferences dialog against a real store: the states it shows, every change stored at
// once, and the watched folders added (with folderAdded) and removed.
#include "core/settings.h"
#include "library/store/database.h"
#include "support/scripted_prompts.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "ui/library/preferences_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The visible labels double as lookup keys: with_text compares them exactly, so rewording a
// checkbox in the dialog fails these tests until the string here is changed too.
const QString SCAN_TEXT = QStringLiteral("Scan watched folders on startup");
const QString BACKGROUND_TEXT = QStringLiteral("Background rescan every");
const QString UPDATES_TEXT = QStringLiteral("Check for updates on startup");
const QString GAPLESS_TEXT = QStringLiteral("Play consecutive tracks without gaps");

// GoogleTest builds a new fixture for each test, so no settings or folders are carried over in its
// members. Dialogs are held in locals of the test body and are gone before _prompts is destroyed,
// which keeps the raw pointer handed to them valid.
class PreferencesDialogTest : public ::testing::Test {
protected:
    // Runs once the members are constructed, so _data is already in place when the database is
    // initialized.
    void SetUp() override { database::initialize(); }

    // The dialog has no parent, so the returned pointer is its only owner. Passing _prompts makes
    // the folder question take a scripted answer instead of blocking on a real chooser. Tests call
    // this again to see what a new dialog reads back from the store.
    std::unique_ptr<PreferencesDialog> open_dialog()
    {
        return std::make_unique<PreferencesDialog>(nullptr, &_prompts);
    }

    // Searches nested children too and returns the first whose text is equal. A missing text
    // records a non-fatal failure that names it, then returns null.
    template <typename Widget>
    static Widget* with_text(const PreferencesDialog& dialog, const QString& text)
    {
        for (Widget* widget : dialog.findChildren<Widget*>()) {
            if (widget->text() == text)
                return widget;
        }
        ADD_FAILURE() << "no control " << text.toStdString();
        return nullptr;
    }

    // Finds the list by type alone, which relies on the dialog's folder list being the first
    // QListWidget found. Rows are kept in display order, so comparisons with the result check
    // order as well as content.
    static QStringList listed(const PreferencesDialog& dialog)
    {
        const auto* list = dialog.findChild<QListWidget*>();
        QStringList texts;
        for (int row = 0; row < list->count(); ++row)
            texts.append(list->item(row)->text());
        return texts;
    }

    // Reads the store rather than the widgets. The tests take a null result to mean that the key
    // was never written, as distinct from one holding "0".
    static QVariant stored(const QString& key) { return database::get_setting(key); }

    TempDataDir _data;
    QTemporaryDir _folders;
    ScriptedPrompts _prompts;
};

} // namespace

// Filling a checkbox or spin box from code emits toggled or valueChanged just as input does, so
// the null checks catch a dialog that saves while it is still loading its own controls.
TEST_F(PreferencesDialogTest, FirstOpeningShowsTheDefaultsAndWritesNothing)
{
    const auto dialog = open_dialog();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Preferences"));
    EXPECT_FALSE(with_text<QCheckBox>(*dialog, SCAN_TEXT)->isChecked());
    EXPECT_FALSE(with_text<QCheckBox>(*dialog, BACKGROUND_TEXT)->isChecked());
    // The type is enough to find the minutes field: QDoubleSpinBox does not derive from QSpinBox,
    // so the preamp control cannot match.
    EXPECT_EQ(dialog->findChild<QSpinBox*>()->value(), 60);
    EXPECT_TRUE(with_text<QCheckBox>(*dialog, UPDATES_TEXT)->isChecked());
    EXPECT_TRUE(with_text<QCheckBox>(*dialog, GAPLESS_TEXT)->isChecked());
    for (const QString& key : {settings::SCAN_ON_STARTUP.key, settings::BACKGROUND_SCAN_ENABLED.key,
                               settings::BACKGROUND_SCAN_MINUTES.key,
                               settings::CHECK_UPDATES_ON_STARTUP.key, settings::GAPLESS.key})
        EXPECT_TRUE(stored(key).isNull()) << key.toStdString();
    EXPECT_TRUE(listed(*dialog).isEmpty());
}

TEST_F(PreferencesDialogTest, StoredSettingsAreShown)
{
    // Fractions are cut, not rounded: "90.7" shows 90. Text that is no number, and numbers outside
    // 5 to 720, fall back to 60 instead of being clamped, so "2" does not show 5 and "5000" does
    // not show 720. "1e308" fits a double but no int, and "nan" fails every ordered comparison, so
    // both need a range check made before the conversion.
    const struct {
        QString minutes;
        int shown;
    } cases[] = {{"90", 90},   {"90.7", 90},  {"not a number", 60}, {"2", 60},
                 {"5000", 60}, {"1e308", 60}, {"nan", 60}};
    // The four switches are each stored as the opposite of their default, so a dialog that ignored
    // the store would fail.
    database::set_setting(settings::SCAN_ON_STARTUP.key, QStringLiteral("1"));
    database::set_setting(settings::BACKGROUND_SCAN_ENABLED.key, QStringLiteral("1"));
    database::set_setting(settings::CHECK_UPDATES_ON_STARTUP.key, QStringLiteral("0"));
    database::set_setting(settings::GAPLESS.key, QStringLiteral("0"));
    for (const auto& [minutes, shown] : cases) {
        database::set_setting(settings::BACKGROUND_SCAN_MINUTES.key, minutes);
        const auto dialog = open_dialog();
        EXPECT_TRUE(with_text<QCheckBox>(*dialog, SCAN_TEXT)->isChecked());
        EXPECT_TRUE(with_text<QCheckBox>(*dialog, BACKGROUND_TEXT)->isChecked());
        EXPECT_FALSE(with_text<QCheckBox>(*dialog, UPDATES_TEXT)->isChecked());
        EXPECT_FALSE(with_text<QCheckBox>(*dialog, GAPLESS_TEXT)->isChecked());
        EXPECT_EQ(dialog->findChild<QSpinBox*>()->value(), shown) << minutes.toStdString();
        // The raw text must survive: with "5000" stored the field shows 60, yet the store still
        // holds "5000".
        EXPECT_EQ(stored(settings::BACKGROUND_SCAN_MINUTES.key), minutes)
            << "opening writes nothing";
    }
}

TEST_F(PreferencesDialogTest, EveryToggleAndStepIsStoredAtOnce)
{
    const auto dialog = open_dialog();
    for (const auto& [text, key] :
         {std::pair{SCAN_TEXT, settings::SCAN_ON_STARTUP.key},
          std::pair{BACKGROUND_TEXT, settings::BACKGROUND_SCAN_ENABLED.key},
          std::pair{UPDATES_TEXT, settings::CHECK_UPDATES_ON_STARTUP.key},
          std::pair{GAPLESS_TEXT, settings::GAPLESS.key}}) {
        QCheckBox* box = with_text<QCheckBox>(*dialog, text);
        // Two clicks cover both values whatever the default is: the startup scan stores "1" then
        // "0", the update check "0" then "1". The store is read right after each click, with the
        // dialog still open.
        for (int i = 0; i < 2; ++i) {
            box->click();
            EXPECT_EQ(stored(key), box->isChecked() ? QStringLiteral("1") : QStringLiteral("0"))
                << key.toStdString();
        }
    }
    auto* minutes = dialog->findChild<QSpinBox*>();
    EXPECT_EQ(minutes->minimum(), 5);
    EXPECT_EQ(minutes->maximum(), 720);
    // Nothing is stored yet, so stepping starts from the default 60 and gives 61 to 65. Checking
    // after each step shows that every one is saved, not just the first or last.
    for (int expected = 61; expected <= 65; ++expected) {
        minutes->stepUp();
        EXPECT_EQ(stored(settings::BACKGROUND_SCAN_MINUTES.key), QString::number(expected));
    }
}

TEST_F(PreferencesDialogTest, AddingAFolderStoresItAndSignalsEvenWhenAlreadyWatched)
{
    const auto dialog = open_dialog();
    QSignalSpy added(dialog.get(), &PreferencesDialog::folderAdded);
    QPushButton* add = with_text<QPushButton>(*dialog, QStringLiteral("Add Folder…"));
    // Only builds a path. The folder is never created, so adding must work without it existing on
    // disk.
    const QString folder = _folders.filePath(QStringLiteral("music"));

    const QString chosen = folder + QStringLiteral("/"); // as a folder dialog may give it
    // One answer for each of the two clicks. The trailing slash is dropped for the list, so the
    // second choice matches the first and leaves one row and one stored folder, while the signal
    // carries the path as chosen, slash included.
    _prompts.folders = {chosen, chosen};
    add->click();
    add->click();
    EXPECT_EQ(_prompts.lines(), QStringList(2, QStringLiteral("Select Folder to Watch")));
    EXPECT_EQ(_prompts.asked.first().parent, dialog.get());
    EXPECT_EQ(listed(*dialog), QStringList{folder});
    EXPECT_EQ(database::list_watch_folders().size(), 1);
    // Fatal on purpose: the next lines index both recorded signals.
    ASSERT_EQ(added.count(), 2);
    EXPECT_EQ(added[0][0].toString(), chosen);
    EXPECT_EQ(added[1][0].toString(), chosen);

    _prompts.folders = {QString()}; // the folder dialog was cancelled
    add->click();
    // The spy counts from its creation, so an unchanged 2 means the cancelled choice emitted
    // nothing.
    EXPECT_EQ(added.count(), 2);
    EXPECT_EQ(listed(*dialog), QStringList{folder});
}

TEST_F(PreferencesDialogTest, RemovingAFolderKeepsItsTracks)
{
    const QString kept = _folders.filePath(QStringLiteral("a"));
    const QString removed = _folders.filePath(QStringLiteral("b"));
    database::add_watch_folder(kept);
    database::add_watch_folder(removed);
    // The track lies inside the folder about to be removed, so a removal that also deleted its
    // tracks would show in the queries at the end.
    database::insert_tracks(
        {scanned_track(removed + QStringLiteral("/song.mp3"), QStringLiteral("Artist"),
                       QStringLiteral("Album"), QStringLiteral("Song"))});
    const auto dialog = open_dialog();
    // The order matters below: row 1 has to be the folder named removed.
    ASSERT_EQ(listed(*dialog), (QStringList{kept, removed}));
    QPushButton* remove = with_text<QPushButton>(*dialog, QStringLiteral("Remove Selected"));

    // Without a current row the click must change nothing, rather than fall back to the first
    // folder.
    remove->click(); // nothing is current yet
    EXPECT_EQ(listed(*dialog).size(), 2);

    dialog->findChild<QListWidget*>()->setCurrentRow(1);
    remove->click();
    EXPECT_EQ(listed(*dialog), QStringList{kept});
    EXPECT_EQ(database::list_watch_folders().size(), 1);
    database::TrackQuery query;
    query.visible_columns = {QStringLiteral("Title")};
    EXPECT_EQ(database::fetch_tracks(query).rows.size(), 1) << "the folder's tracks stay";
    EXPECT_EQ(database::get_distinct_values(QStringLiteral("artist")).size(), 1);
}

TEST_F(PreferencesDialogTest, TheSignallingServerIsStoredTrimmedAndEmptyMeansTheBuiltInOne)
{
    const QString key = settings::SIGNALING_SERVER_URL.key;
    const auto dialog = open_dialog();
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("signaling_server_url"));
    // Fatal because the typing helper below dereferences the field.
    ASSERT_NE(field, nullptr);
    EXPECT_NE(with_text<QLabel>(*dialog, QStringLiteral("Signalling server:")), nullptr);
    EXPECT_NE(with_text<QLabel>(*dialog, QStringLiteral("Applies at the next start.")), nullptr);

    // Sends real keys because setText emits neither textEdited nor editingFinished. Select-all
    // with Backspace clears the old address, and Return finishes the edit.
    const auto type = [field](const QString& text) {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    };
    type(QString());
    EXPECT_TRUE(stored(key).isNull()) << "finishing an untouched field stores nothing";
    type(QStringLiteral(" wss://signal.example/ws "));
    EXPECT_EQ(stored(key), QStringLiteral("wss://signal.example/ws"));
    // A second dialog shows that the trimmed address is what gets loaded. The temporary lives
    // until the whole comparison is done.
    EXPECT_EQ(open_dialog()->findChild<QLineEdit*>(QStringLiteral("signaling_server_url"))->text(),
              QStringLiteral("wss://signal.example/ws"));
    // Clearing a stored address must overwrite it with empty text; leaving the key alone would
    // keep the old server in use.
    type(QString());
    EXPECT_EQ(stored(key), QString());
    EXPECT_EQ(database::read_setting(settings::SIGNALING_SERVER_URL), QString());
}

TEST_F(PreferencesDialogTest, PlaybackOutputOptionsAreShownStoredAndAnnounced)
{
    const auto dialog = open_dialog();
    // The device names come from the caller. Two names plus the "System default" entry make the
    // count of 3 checked below.
    dialog->set_output_devices({QStringLiteral("Device A"), QStringLiteral("Device B")});
    auto* mode = dialog->findChild<QComboBox*>(QStringLiteral("replaygain_mode"));
    auto* preamp = dialog->findChild<QDoubleSpinBox*>(QStringLiteral("replaygain_preamp_db"));
    auto* device = dialog->findChild<QComboBox*>(QStringLiteral("output_device"));
    QCheckBox* clipping = with_text<QCheckBox>(*dialog, QStringLiteral("Prevent clipping"));
    ASSERT_TRUE(mode && preamp && device && clipping);
    EXPECT_EQ(mode->currentText(), QStringLiteral("Off"));
    EXPECT_EQ(mode->count(), 3);
    EXPECT_EQ(preamp->value(), 0.0);
    EXPECT_EQ(preamp->minimum(), -15.0);
    EXPECT_EQ(preamp->maximum(), 15.0);
    EXPECT_TRUE(clipping->isChecked());
    EXPECT_EQ(device->currentText(), QStringLiteral("System default"));
    EXPECT_EQ(device->count(), 3);
    for (const QString& key :
         {settings::REPLAYGAIN_MODE.key, settings::REPLAYGAIN_PREAMP_DB.key,
          settings::REPLAYGAIN_PREVENT_CLIPPING.key, settings::OUTPUT_DEVICE.key})
        EXPECT_TRUE(stored(key).isNull()) << key.toStdString();

    // Created after the device list is filled, so only the edits below are counted: mode, preamp,
    // clipping, Device B and back to the default make 5.
    QSignalSpy announced(dialog.get(), &PreferencesDialog::outputSettingsChanged);
    mode->setCurrentIndex(mode->findText(QStringLiteral("Album")));
    EXPECT_EQ(stored(settings::REPLAYGAIN_MODE.key), QStringLiteral("album"));
    preamp->setValue(-3.5);
    EXPECT_EQ(stored(settings::REPLAYGAIN_PREAMP_DB.key), QStringLiteral("-3.5"));
    clipping->click();
    EXPECT_EQ(stored(settings::REPLAYGAIN_PREVENT_CLIPPING.key), QStringLiteral("0"));
    device->setCurrentIndex(device->findText(QStringLiteral("Device B")));
    EXPECT_EQ(stored(settings::OUTPUT_DEVICE.key), QStringLiteral("Device B"));
    // Index 0 is "System default". It is stored as empty text, not as its label, so the wording
    // can change without touching stored settings.
    device->setCurrentIndex(0);
    EXPECT_EQ(stored(settings::OUTPUT_DEVICE.key), QString());
    EXPECT_EQ(announced.count(), 5);

    // A chosen device that has gone stays the choice shown.
    database::set_setting(settings::OUTPUT_DEVICE.key, QStringLiteral("Gone DAC"));
    const auto reopened = open_dialog();
    // The stored name is not in this list, so the dialog has to show it in addition to the devices
    // given. Filling the list must not save another choice over it either, which the last check
    // confirms.
    reopened->set_output_devices({QStringLiteral("Device A")});
    auto* shown = reopened->findChild<QComboBox*>(QStringLiteral("output_device"));
    EXPECT_EQ(shown->currentText(), QStringLiteral("Gone DAC"));
    EXPECT_EQ(reopened->findChild<QComboBox*>(QStringLiteral("replaygain_mode"))->currentText(),
              QStringLiteral("Album"));
    EXPECT_EQ(stored(settings::OUTPUT_DEVICE.key), QStringLiteral("Gone DAC"));
}
