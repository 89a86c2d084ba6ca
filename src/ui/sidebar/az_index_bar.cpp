/*
 * Sorts list values into letter buckets and draws them as a rail that turns mouse positions into
 * list rows. `build_letter_index` maps each bucket to its first row, and the widget keeps that map
 * as its only state. Painting and hit testing both derive their rows from `shown_letters` and
 * `_row_height`, so a press lands on the letter drawn there. `_jump_from` then moves to the
 * nearest letter with values before it emits the row.
 */
#include "ui/sidebar/az_index_bar.h"

#include <QColor>
#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace az_index {

const QList<QChar>& LETTERS()
{
    // Built on the first call and shared afterwards, so returning a reference is valid for the
    // program's lifetime.
    static const QList<QChar> letters = [] {
        QList<QChar> list;
        for (char16_t c = u'A'; c <= u'Z'; ++c)
            list.append(QChar(c));
        list.append(OTHER_BUCKET);
        return list;
    }();
    return letters;
}

QChar bucket_letter(const QString& value)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return OTHER_BUCKET;

    // Form D splits an accented letter into its base and combining marks, which the loop then
    // drops: "Éric" becomes E, U+0301, r, i, c and ends up under E.
    const QString decomposed = trimmed.normalized(QString::NormalizationForm_D);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing)
            folded.append(c);

    // A value made only of combining marks folds to nothing; falling back to the trimmed text
    // keeps `front()` valid.
    const QString& source = folded.isEmpty() ? trimmed : folded;
    // A character outside the basic plane starts with a surrogate and is never A–Z, so one
    // code unit is enough here.
    const QString upper = QString(source.front()).toUpper();
    // Upper-casing can lengthen the text: "ß" becomes "SS", fails the size test and goes under
    // "#".
    if (upper.size() == 1 && upper.front() >= u'A' && upper.front() <= u'Z')
        return upper.front();
    return OTHER_BUCKET;
}

LetterIndex build_letter_index(const QStringList& values)
{
    LetterIndex index;
    for (int row = 0; row < values.size(); ++row) {
        const QChar letter = bucket_letter(values.at(row));
        // `insert` would overwrite, so the test keeps the first row: "Abba", "Air", "Beck" give A
        // = 0 and B = 2.
        if (!index.contains(letter))
            index.insert(letter, row);
    }
    return index;
}

std::optional<QChar> nearest_available_letter(const LetterIndex& index, QChar letter)
{
    if (index.isEmpty())
        return std::nullopt;
    if (index.contains(letter))
        return letter;
    const QList<QChar>& letters = LETTERS();
    const int position = std::max<int>(0, letters.indexOf(letter));
    for (int distance = 1; distance < letters.size(); ++distance) {
        // The lower position is tried first, which settles ties: with only D and H held, F finds
        // both at distance 2 and returns D.
        for (const int candidate : {position - distance, position + distance}) {
            if (candidate >= 0 && candidate < letters.size() &&
                index.contains(letters.at(candidate)))
                return letters.at(candidate);
        }
    }
    return std::nullopt;
}

QList<QChar> shown_letters(const LetterIndex& index, int height)
{
    // All 27 letters need 27 * 9 = 243 pixels.
    const int rows = std::max(0, height / MIN_LETTER_ROW_PX);
    if (rows >= LETTERS().size())
        return LETTERS();
    const QList<QChar> held = index.keys();
    QList<QChar> available;
    // Walks the rail's order because the map's keys sort by code point, which would put "#" before
    // "A".
    for (const QChar letter : LETTERS())
        if (held.contains(letter))
            available << letter;
    if (available.size() <= rows)
        return available;
    QList<QChar> shown;
    for (int row = 0; row < rows; ++row)
        shown << available.at(qsizetype(row) * available.size() / rows);
    return shown;
}

} // namespace az_index

AZIndexBar::AZIndexBar(QWidget* parent)
    : QWidget(parent)
{
    setFixedWidth(az_index::RAIL_WIDTH);
    setMouseTracking(false);
}

void AZIndexBar::set_available_letters(const LetterIndex& index)
{
    _index = index;
    update();
}

double AZIndexBar::_row_height(qsizetype letters) const
{
    return letters > 0 ? static_cast<double>(height()) / double(letters) : 0.0;
}

QChar AZIndexBar::letter_at(double y) const
{
    QList<QChar> letters = shown_letters();
    // With nothing shown, the full alphabet stands in, so the clamp below has a valid range.
    if (letters.isEmpty())
        letters = az_index::LETTERS();
    const double row_height = _row_height(letters.size());
    const int row = row_height > 0 ? static_cast<int>(std::floor(y / row_height)) : 0;
    // A drag can leave the widget and report a position above or below it; the clamp holds it to
    // the first or last letter.
    return letters.at(std::clamp(row, 0, static_cast<int>(letters.size()) - 1));
}

void AZIndexBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont letter_font = font();
    letter_font.setPointSize(az_index::LETTER_POINT_SIZE);
    painter.setFont(letter_font);

    const QColor available(az_index::AVAILABLE_COLOUR);
    const QColor dimmed(az_index::DIMMED_COLOUR);
    const QList<QChar> letters = shown_letters();
    const double row_height = _row_height(letters.size());
    for (int i = 0; i < letters.size(); ++i) {
        // The extra pixel makes up for the truncated row height, so neighbouring cells overlap
        // instead of leaving gaps.
        const QRect cell(0, static_cast<int>(i * row_height), width(),
                         static_cast<int>(row_height) + 1);
        painter.setPen(_index.contains(letters.at(i)) ? available : dimmed);
        painter.drawText(cell, Qt::AlignCenter, QString(letters.at(i)));
    }
}

void AZIndexBar::_jump_from(double y)
{
    const std::optional<QChar> letter = az_index::nearest_available_letter(_index, letter_at(y));
    if (letter)
        emit indexActivated(_index.value(*letter));
}

void AZIndexBar::mousePressEvent(QMouseEvent* event)
{
    _jump_from(event->position().y());
    event->accept();
}

void AZIndexBar::mouseMoveEvent(QMouseEvent* event)
{
    // A move event carries the held buttons in `buttons()`, while its `button()` is always empty.
    if (event->buttons().testFlag(Qt::LeftButton))
        _jump_from(event->position().y());
    event->accept();
}
