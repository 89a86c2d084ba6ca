// What the library area shows instead of an empty table while the library holds no tracks: a
// short welcome and one button that adds a music folder, so a first start leads somewhere.
#pragma once

#include <QWidget>

class QPushButton;

class WelcomeView : public QWidget {
    Q_OBJECT

public:
    inline static const QString HEADLINE = QStringLiteral("Welcome to Orvella Music Library");
    inline static const QString EXPLANATION =
        QStringLiteral("Your library is empty. Add the folder that holds your music: it is read "
                       "into the library now and watched for new files from then on.");
    inline static const QString ADD_FOLDER = QStringLiteral("Add Music Folder…");

    explicit WelcomeView(QWidget* parent = nullptr);

    QPushButton* add_folder_button() const { return _add_folder; }

    // The welcome is for a library with no tracks at all: not for an empty search result, a
    // filtered view or a paired device's library.
    static bool is_for(bool library_view_unfiltered, bool remote, qint64 track_count);

signals:
    void addFolderRequested();

private:
    QPushButton* _add_folder;
};
