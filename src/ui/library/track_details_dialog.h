// A read-only view of one library track's stored details with its cover picture, opened from the
// track table's context menu. It follows nothing: it shows the store as it was when it opened.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>

class QLabel;

namespace track_details_dialog {

inline constexpr int ART_SIZE = 200;
inline const QString NO_ART_TEXT = QStringLiteral("No Art");

// Bytes as mebibytes with one decimal and " MB"; "0.0 MB" when absent.
QString format_size(const std::optional<qint64>& bytes);
// Seconds truncated to whole seconds as h:mm:ss from one hour on, else m:ss; "0:00" when absent
// or not a finite, non-negative number.
QString format_duration(const std::optional<double>& seconds);

} // namespace track_details_dialog

class TrackDetailsDialog : public QDialog {
    Q_OBJECT

public:
    explicit TrackDetailsDialog(qint64 track_id, QWidget* parent = nullptr);

private:
    QLabel* _art = nullptr;
};
