// The "Track Details" page of the "Now Playing" dock: the playing track's tags and file facts,
// long file names and paths elided to fit (in full as tool tips), and its album art scaled to
// the panel. Also the tray icon's tool tip, which follows the same track.
#pragma once

#include "core/track_details.h"

#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

class QLabel;

namespace details_panel {

inline const QString APP_TOOL_TIP = QStringLiteral("Orvella Music Library");
inline constexpr int TRAY_TOOL_TIP_MAX_CHARS = 250;
// Pictures beside a track that the panel shows when the file has none embedded (no PNGs).
inline const QStringList ART_FOLDER_IMAGE_NAMES = {
    QStringLiteral("folder.jpg"), QStringLiteral("cover.jpg"), QStringLiteral("Folder.jpg"),
    QStringLiteral("Cover.jpg")};

// "Title - Artist" for the tray icon: the title, else the file name, else "Unknown", and the
// artist when there is one; at most 250 characters. The program's name when nothing plays.
QString tray_tool_tip(const OptionalTrackDetails& details);

} // namespace details_panel

class DetailsPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int MIN_WIDTH = 200;
    static constexpr int MAX_WIDTH = 450;
    static constexpr int MARGIN = 10;
    static constexpr int SPACING = 15;
    static constexpr int ART_MIN_SIZE = 100;
    static constexpr int ELIDE_PADDING = 10;
    inline static const QString NO_ART_TEXT = QStringLiteral("No Art");
    inline static const QString INITIAL_ART_TEXT = QStringLiteral("Album Art");
    // The form's rows, top to bottom.
    inline static const QStringList ROW_LABELS = {
        QStringLiteral("Artist:"),   QStringLiteral("Album:"),    QStringLiteral("Title:"),
        QStringLiteral("Track #:"),  QStringLiteral("Disc #:"),   QStringLiteral("Year:"),
        QStringLiteral("Genre:"),    QStringLiteral("Filename:"), QStringLiteral("Filetype:"),
        QStringLiteral("Filesize:"), QStringLiteral("Duration:"), QStringLiteral("Path:")};

    explicit DetailsPanel(QWidget* parent = nullptr);

    QLabel* album_art() const { return _album_art; }
    // The value label of a row, by its row label ("Path:").
    QLabel* value_label(const QString& row_label) const { return _values.value(row_label); }
    const std::optional<QPixmap>& current_raw_pixmap() const { return _current_raw_pixmap; }

    void load_album_art(const QString& filepath);
    // Shows `picture` in place of the track's own until show_track_art: a selected row's picture
    // from a paired device. A null picture shows "No Art".
    void show_picture(const QImage& picture);
    // Back to the track's own picture.
    void show_track_art();
    void refresh_art_display();
    // Shows `text` elided at the right to the label's width (less 10 pixels), in full as its
    // tool tip.
    void set_smart_text(QLabel* label, const QString& text);
    void update_elided_texts();

public slots:
    // The engine's trackChanged: the current track, or none.
    void set_track(const OptionalTrackDetails& details);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _set_value(const QString& row_label, const QString& text);

    QLabel* _album_art = nullptr;
    QHash<QString, QLabel*> _values;
    // The one shown, and the track's own.
    std::optional<QPixmap> _current_raw_pixmap;
    std::optional<QPixmap> _track_raw_pixmap;
};
