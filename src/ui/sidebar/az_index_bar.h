// The A–Z jump rail beside a category list. It paints 27 letters ("A" to "Z", then "#") in
// one pass, bright where the list has values under the letter and dimmed where it has none (a
// rail too short for all of them keeps only letters with values, thinned out if need be), and
// turns a press or a drag into a jump to the first row under the nearest letter that has values,
// so a thinned-out list has no dead zones on the rail.
#pragma once

#include <QChar>
#include <QMap>
#include <QStringList>
#include <QWidget>
#include <optional>

// Bucket letter -> index of the first list row whose value falls under it.
using LetterIndex = QMap<QChar, int>;

namespace az_index {

inline constexpr int AZ_INDEX_MIN_ITEMS = 25;
inline constexpr int RAIL_WIDTH = 18;
inline constexpr int LETTER_POINT_SIZE = 7;
inline const QString AVAILABLE_COLOUR = QStringLiteral("#4a9eff");
inline const QString DIMMED_COLOUR = QStringLiteral("#555555");
inline constexpr QChar OTHER_BUCKET = u'#';
// Below this height per letter, painted letters run into each other.
inline constexpr int MIN_LETTER_ROW_PX = 9;

// "A" to "Z", then "#".
const QList<QChar>& LETTERS();

// The rail letter a value belongs under: its first character with accents folded away
// (É goes under E), upper-cased; anything that is not A–Z goes under "#".
QChar bucket_letter(const QString& value);

// One pass over `values` in list order: each bucket maps to its first row.
LetterIndex build_letter_index(const QStringList& values);

// The letter nearest to `letter` (which may be any rail letter) that `index` holds; the letter
// above wins a tie. Absent when the index is empty.
std::optional<QChar> nearest_available_letter(const LetterIndex& index, QChar letter);

// The letters a rail of `height` pixels shows: all of them while they fit; else only those the
// index holds; else an even selection of those, so each keeps its room and a press between two
// jumps to the nearer one. None when not even one fits.
QList<QChar> shown_letters(const LetterIndex& index, int height);

} // namespace az_index

class AZIndexBar : public QWidget {
    Q_OBJECT

public:
    explicit AZIndexBar(QWidget* parent = nullptr);

    // Replaces the letter index and repaints.
    void set_available_letters(const LetterIndex& index);
    const LetterIndex& available_letters() const { return _index; }

    // The rail letter under a vertical position, clamped to the first and last rows.
    QChar letter_at(double y) const;
    QList<QChar> shown_letters() const { return az_index::shown_letters(_index, height()); }

signals:
    void indexActivated(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    double _row_height(qsizetype letters) const;
    void _jump_from(double y);

    LetterIndex _index;
};
