// The flat transport button: its glyph (play, pause, prev, next, shuffle, repeat, repeat-one,
// volume, mute) is a vector drawing computed from the button's size, grey at rest, white
// under the pointer and in the accent colour while checked.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

class IconButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int DEFAULT_SIZE = 28;
    inline static const QColor DEFAULT_ACCENT = QColor(0x00, 0x78, 0xd7);
    inline static const QColor NORMAL_COLOR = QColor(0x99, 0x99, 0x99);
    inline static const QColor HOVER_COLOR = QColor(0xff, 0xff, 0xff);

    enum class Kind { Play, Pause, Prev, Next, Shuffle, Repeat, RepeatOne, Volume, Mute };

    explicit IconButton(Kind kind, int size = DEFAULT_SIZE, const QColor& accent = DEFAULT_ACCENT,
                        QWidget* parent = nullptr);

    // Changes the glyph at once.
    void set_kind(Kind kind);
    Kind kind() const { return _kind; }
    bool is_hovered() const { return _hovered; }
    // The colour the glyph is painted in right now.
    QColor glyph_color() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Kind _kind;
    QColor _accent;
    bool _hovered = false;
};
