// The track details dialog: a picture box, a form of the record's fields as plain text, and a
// Close button. A track that has gone from the store shows an empty record.
#include "ui/library/track_details_dialog.h"

#include "core/track_details.h"
#include "core/track_fields.h"
#include "library/media/album_art.h"
#include "library/store/database.h"
#include "ui/controls/album_art_pixmap.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>
#include <exception>

namespace track_details_dialog {

namespace {
constexpr double BYTES_PER_MB = 1048576.0;
constexpr qint64 SECONDS_PER_HOUR = 3600;
constexpr qint64 SECONDS_PER_MINUTE = 60;
} // namespace

QString format_size(const std::optional<qint64>& bytes)
{
    // The result is rounded, not truncated: 5452595 bytes give 5.2 MB, and 50000 bytes give 0.0
    // MB. QString::number() writes a point as the decimal sign whatever the locale.
    const double megabytes = bytes ? static_cast<double>(*bytes) / BYTES_PER_MB : 0.0;
    return QString::number(megabytes, 'f', 1) + QStringLiteral(" MB");
}

QString format_duration(const std::optional<double>& seconds)
{
    // The checks come before the cast because converting NaN or an infinity to an integer is
    // undefined. A length of 3725.9 becomes 3725; zero and negative values become 0.
    const qint64 total = seconds && std::isfinite(*seconds) && *seconds > 0
                             ? static_cast<qint64>(std::trunc(*seconds))
                             : 0;
    // For 3725 seconds this gives 1 hour, then 3725 % 3600 = 125 and 125 / 60 = 2 minutes, then
    // 3725 % 60 = 5 seconds, written 1:02:05. Minutes are padded only behind an hour, so 125
    // seconds read 2:05.
    const qint64 hours = total / SECONDS_PER_HOUR;
    const qint64 minutes = total % SECONDS_PER_HOUR / SECONDS_PER_MINUTE;
    const qint64 secs = total % SECONDS_PER_MINUTE;
    const QString two_digit_seconds = QStringLiteral("%1").arg(secs, 2, 10, QLatin1Char('0'));
    if (hours > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(two_digit_seconds);
    return QStringLiteral("%1:%2").arg(minutes).arg(two_digit_seconds);
}

} // namespace track_details_dialog

namespace {

using namespace track_details_dialog;

constexpr int DIALOG_WIDTH = 360;
constexpr int DIALOG_HEIGHT = 420;
const QString ART_STYLE =
    QStringLiteral("border: 1px solid #333; background-color: #121212; border-radius: 4px;");

// A missing record and a failed read both end as a default record, so the constructor has a single
// path and needs no error handling of its own.
TrackDetails read_track(qint64 track_id)
{
    try {
        return database::get_track_details(track_id).value_or(TrackDetails{});
    } catch (const std::exception&) {
        // Shown like a track that has gone: the dialog has nothing it could show instead.
        return TrackDetails{};
    }
}

// A path has no spaces to wrap at: a zero-width space after each separator lets a long one wrap
// between its folders instead of being cut off.
QString breakable_path(QString path)
{
    // Works on its own copy, for display. The picture lookup in the constructor keeps using
    // track.filepath, since the text with added characters no longer names the file.
    path.replace(QLatin1Char('/'), QStringLiteral("/\u200b"));
    path.replace(QLatin1Char('\\'), QStringLiteral("\\\u200b"));
    return path;
}

QLabel* value_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // A label guesses the format by default, and a tag or file name containing markup would then
    // be rendered instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

TrackDetailsDialog::TrackDetailsDialog(qint64 track_id, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Track Details"));
    resize(DIALOG_WIDTH, DIALOG_HEIGHT);

    _art = new QLabel(NO_ART_TEXT, this);
    _art->setObjectName(QStringLiteral("art"));
    _art->setFixedSize(ART_SIZE, ART_SIZE);
    _art->setAlignment(Qt::AlignCenter);
    _art->setStyleSheet(ART_STYLE);

    // The record is read once, and the form and the picture both use this copy, so they describe
    // the same state of the store.
    const TrackDetails track = read_track(track_id);
    // The order here is the order on screen. Size, duration and path need their own formatting;
    // the other fields are fetched as text by field name.
    const QList<std::pair<QString, QString>> rows = {
        {QStringLiteral("Artist:"), track_fields::text(track, u"artist")},
        {QStringLiteral("Album:"), track_fields::text(track, u"album")},
        {QStringLiteral("Title:"), track_fields::text(track, u"title")},
        {QStringLiteral("Track #:"), track_fields::text(track, u"track_number")},
        {QStringLiteral("Disc #:"), track_fields::text(track, u"disc_number")},
        {QStringLiteral("Year:"), track_fields::text(track, u"year")},
        {QStringLiteral("Genre:"), track_fields::text(track, u"genre")},
        {QStringLiteral("Filename:"), track_fields::text(track, u"filename")},
        {QStringLiteral("Filetype:"), track_fields::text(track, u"filetype")},
        {QStringLiteral("Filesize:"), format_size(track.filesize)},
        {QStringLiteral("Duration:"), format_duration(track.duration)},
        {QStringLiteral("Path:"), breakable_path(track.filepath)}};
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    for (const auto& [label, value] : rows)
        form->addRow(label, value_label(value, this));

    auto* close_button = new QPushButton(QStringLiteral("Close"), this);
    // Buttons in a dialog are automatic defaults, so without this Return could press Close.
    close_button->setAutoDefault(false);
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);

    // The record scrolls when it needs more room than the dialog's size gives it.
    auto* record = new QWidget;
    auto* record_layout = new QVBoxLayout(record);
    record_layout->setContentsMargins(0, 0, 0, 0);
    record_layout->addWidget(_art, 0, Qt::AlignHCenter);
    // Adding the form to this layout moves its labels from the dialog to `record`, as happens to
    // the picture label above, so they scroll together.
    record_layout->addLayout(form);
    record_layout->addStretch(1);
    auto* scroll = new QScrollArea(this);
    // The scroll area takes ownership of `record`, which was created without a parent. Its layout
    // is already set, as setWidget() requires for the content to be visible.
    scroll->setWidget(record);
    // The record follows the width of the view, so long values wrap to it. With the horizontal bar
    // switched off below, text that did not wrap would be out of reach.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* layout = new QVBoxLayout(this);
    // The stretch gives the scroll area the spare height, and Close stays visible below it.
    layout->addWidget(scroll, 1);
    layout->addWidget(close_button, 0, Qt::AlignRight);

    // Without a picture the label keeps the text it was created with; setPixmap() replaces that
    // text.
    if (const auto picture = album_art::load_album_art_pixmap(track.filepath)) {
        // Fits the picture inside the square without distortion: 600 by 300 becomes 200 by 100,
        // centred by the label's alignment.
        _art->setPixmap(
            picture->scaled(ART_SIZE, ART_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
}
