/*
 * Turns a track's details into the tray tool tip and into the panel's labels and cover. The
 * constructor files one value label per row in _values under the row's text, and later updates
 * find their label through that hash. set_track fills the rows and then loads the art. The art
 * methods choose which raw pixmap is current and end in refresh_art_display, which scales it for
 * the label. A resize runs that step again and also cuts the file name and path anew from their
 * tool tips, which hold the full text.
 */
#include "app/details_panel.h"

#include "app/track_table_model.h"
#include "core/track_fields.h"
#include "library/media/album_art.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace details_panel {

namespace {

const QString ARTIST_SEPARATOR = QStringLiteral(" - ");

} // namespace

QString tray_tool_tip(const OptionalTrackDetails& details)
{
    if (!details)
        return APP_TOOL_TIP;
    QString text = display_title(*details);
    // A missing artist and an empty one are treated alike, so the separator appears only with a
    // name after it.
    const QString artist = details->artist.value_or(QString());
    if (!artist.isEmpty())
        text += ARTIST_SEPARATOR + artist;
    if (text.size() <= TRAY_TOOL_TIP_MAX_CHARS)
        return text;
    // Never leave half of a character that takes two UTF-16 units.
    qsizetype cut = TRAY_TOOL_TIP_MAX_CHARS;
    // The text is longer than the limit here, so the index is valid. With the limit of 250, a high
    // surrogate at index 249 has its other half at 250, so the cut moves to 249 and drops the pair
    // whole.
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

} // namespace details_panel

namespace {

const QString ART_STYLE =
    QStringLiteral("border: 1px solid #333; background-color: #121212; border-radius: 4px;");
const QString FORM_LABEL_STYLE = QStringLiteral("color: #ccc; background: transparent;");

// These texts are the keys into _values and must match ROW_LABELS character for character.
// _set_value passes over a row it can't find, while update_elided_texts relies on the file name
// and path rows being there.
const QString ARTIST_ROW = QStringLiteral("Artist:");
const QString ALBUM_ROW = QStringLiteral("Album:");
const QString TITLE_ROW = QStringLiteral("Title:");
const QString TRACK_ROW = QStringLiteral("Track #:");
const QString DISC_ROW = QStringLiteral("Disc #:");
const QString YEAR_ROW = QStringLiteral("Year:");
const QString GENRE_ROW = QStringLiteral("Genre:");
const QString FILENAME_ROW = QStringLiteral("Filename:");
const QString FILETYPE_ROW = QStringLiteral("Filetype:");
const QString FILESIZE_ROW = QStringLiteral("Filesize:");
const QString DURATION_ROW = QStringLiteral("Duration:");
const QString PATH_ROW = QStringLiteral("Path:");

// The rows that show one field of the record as it is.
const QList<std::pair<QString, QStringView>> FIELD_ROWS = {
    {ARTIST_ROW, u"artist"},      {ALBUM_ROW, u"album"},      {TITLE_ROW, u"title"},
    {TRACK_ROW, u"track_number"}, {DISC_ROW, u"disc_number"}, {YEAR_ROW, u"year"},
    {GENRE_ROW, u"genre"},        {FILETYPE_ROW, u"filetype"}};

// The cover embedded in the file, else a JPEG beside it; bytes that do not decode count as none.
std::optional<QPixmap> art_of(const QString& filepath)
{
    // The source is chosen before anything is decoded: the folder images are tried only when the
    // file yields no embedded bytes at all.
    std::optional<album_art::AlbumArt> art = album_art::load_embedded_album_art_bytes(filepath);
    if (!art)
        art =
            album_art::load_folder_album_art_bytes(filepath, details_panel::ART_FOLDER_IMAGE_NAMES);
    if (!art)
        return std::nullopt;
    QPixmap picture;
    if (!picture.loadFromData(art->data))
        return std::nullopt;
    return picture;
}

} // namespace

DetailsPanel::DetailsPanel(QWidget* parent)
    : QWidget(parent)
{
    setMinimumWidth(MIN_WIDTH);
    setMaximumWidth(MAX_WIDTH);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(MARGIN, MARGIN, MARGIN, MARGIN);
    layout->setSpacing(SPACING);

    _album_art = new QLabel(INITIAL_ART_TEXT, this);
    _album_art->setObjectName(QStringLiteral("album_art"));
    // An explicit minimum takes the place of the label's minimum size hint, which follows its
    // pixmap. Without it a large scaled cover would keep the panel from shrinking again.
    _album_art->setMinimumSize(ART_MIN_SIZE, ART_MIN_SIZE);
    _album_art->setAlignment(Qt::AlignCenter);
    _album_art->setStyleSheet(ART_STYLE);
    _album_art->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(_album_art);

    auto* form = new QFormLayout();
    form->setLabelAlignment(Qt::AlignRight);
    form->setFormAlignment(Qt::AlignTop | Qt::AlignLeft);
    for (const QString& row : ROW_LABELS) {
        auto* name = new QLabel(row, this);
        name->setStyleSheet(FORM_LABEL_STYLE);
        auto* value = new QLabel(this);
        // Tags are free text, and a label left to detect the format could render a title such as
        // "<b>Live</b>" as markup.
        value->setTextFormat(Qt::PlainText);
        value->setStyleSheet(FORM_LABEL_STYLE);
        // The panel's width decides how much of a value shows, never the value itself: tags
        // wrap, the file name and path are elided.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        value->setWordWrap(row != FILENAME_ROW && row != PATH_ROW);
        form->addRow(name, value);
        _values.insert(row, value);
    }
    layout->addLayout(form);
    layout->addStretch();
}

void DetailsPanel::set_track(const OptionalTrackDetails& details)
{
    // With no track, the file name and path go through set_smart_text so that their tool tips
    // empty too; otherwise the next resize would bring the old texts back.
    if (!details) {
        for (const QString& row : ROW_LABELS)
            if (row != FILENAME_ROW && row != PATH_ROW)
                _set_value(row, QString());
        set_smart_text(_values.value(FILENAME_ROW), QString());
        set_smart_text(_values.value(PATH_ROW), QString());
        load_album_art(QString());
        return;
    }
    const TrackDetails& track = *details;
    for (const auto& [row, field] : FIELD_ROWS)
        _set_value(row, track_fields::text(track, field));
    set_smart_text(_values.value(FILENAME_ROW), track.filename);
    set_smart_text(_values.value(PATH_ROW), track.filepath);
    // Duration and file size are raw values in the record, so they are formatted here instead of
    // going through FIELD_ROWS.
    _set_value(DURATION_ROW,
               track_table_model::format_duration(track_fields::value(track, u"duration")));
    _set_value(FILESIZE_ROW,
               track_table_model::format_filesize(track_fields::value(track, u"filesize")));
    load_album_art(track.filepath);
}

void DetailsPanel::load_album_art(const QString& filepath)
{
    _album_art->clear();
    _current_raw_pixmap.reset();
    // An empty path stands for no track. A path that no longer exists leaves the pixmap absent,
    // without a look for folder images.
    if (!filepath.isEmpty() && QFileInfo::exists(filepath))
        _current_raw_pixmap = art_of(filepath);
    // Kept apart so that show_track_art can return to this cover without reading the file again.
    // Loading a track also replaces whatever show_picture had put up.
    _track_raw_pixmap = _current_raw_pixmap;
    refresh_art_display();
}

void DetailsPanel::show_picture(const QImage& picture)
{
    _album_art->clear();
    // _track_raw_pixmap stays untouched, which is what makes the way back possible. A null image
    // becomes a null pixmap, which refresh_art_display treats as no art.
    _current_raw_pixmap = QPixmap::fromImage(picture);
    refresh_art_display();
}

void DetailsPanel::show_track_art()
{
    _album_art->clear();
    _current_raw_pixmap = _track_raw_pixmap;
    refresh_art_display();
}

void DetailsPanel::refresh_art_display()
{
    if (!_current_raw_pixmap || _current_raw_pixmap->isNull()) {
        _album_art->setText(NO_ART_TEXT);
        return;
    }
    // The picture is fitted into a square on the label's shorter side: a 200 by 120 label gives
    // 120, so a 600 by 300 cover is drawn at 120 by 60. Scaling starts from the raw pixmap each
    // time, so repeated resizes lose no detail. The floor of 1 keeps the side positive.
    const int side = std::max(1, std::min(_album_art->width(), _album_art->height()));
    _album_art->setPixmap(
        _current_raw_pixmap->scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void DetailsPanel::set_smart_text(QLabel* label, const QString& text)
{
    if (!label)
        return;
    // The tool tip doubles as the store of the full text. The label's own text may already be cut
    // and could not be widened again.
    label->setToolTip(text);
    label->setText(
        label->fontMetrics().elidedText(text, Qt::ElideRight, label->width() - ELIDE_PADDING));
}

void DetailsPanel::update_elided_texts()
{
    QLabel* path = _values.value(PATH_ROW);
    QLabel* filename = _values.value(FILENAME_ROW);
    if (path->toolTip().isEmpty() && filename->toolTip().isEmpty())
        return;
    set_smart_text(path, path->toolTip());
    set_smart_text(filename, filename->toolTip());
}

// The cover's size and the point where long texts are cut both depend on the label sizes, so both
// are worked out again.
void DetailsPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refresh_art_display();
    update_elided_texts();
}

void DetailsPanel::_set_value(const QString& row_label, const QString& text)
{
    if (QLabel* label = _values.value(row_label))
        label->setText(text);
}
