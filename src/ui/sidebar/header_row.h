// A section or category header row of the sidebar tree: a plain-text label with the expand arrow
// on the right instead of the tree's own branch decoration. A left click anywhere on an
// expandable row runs its toggle action; other buttons pass through to the tree, so a right
// click still makes the row current. A row that cannot expand shows no arrow and swallows
// every click.
#pragma once

#include <QWidget>
#include <functional>

class QLabel;

class HeaderRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int SIDE_MARGIN = 8;
    static constexpr int ARROW_PIXEL_SIZE = 10;
    static inline const QString LABEL_COLOUR = QStringLiteral("#ccc");
    static inline const QString ARROW_COLOUR = QStringLiteral("#888");
    static inline const QString ARROW_OPEN = QStringLiteral("▾");
    static inline const QString ARROW_CLOSED = QStringLiteral("▸");

    // `toggle` absent makes a row that cannot expand. `background` empty keeps it transparent.
    HeaderRow(const QString& text, bool bold, std::function<void()> toggle,
              const QString& background, QWidget* parent = nullptr);

    QString text() const;
    bool is_expandable() const { return static_cast<bool>(_toggle); }
    bool is_expanded() const { return _expanded; }
    QString arrow_text() const;

    void set_expanded(bool expanded);
    // Replaces only the label's colour (device sections show their connection state with it).
    void set_label_colour(const QString& colour);
    QString label_colour() const { return _label_colour; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void _apply_label_style();
    // True when this row keeps the event instead of passing it to the tree.
    bool _keeps(const QMouseEvent* event) const;

    QLabel* _label = nullptr;
    QLabel* _arrow = nullptr;
    std::function<void()> _toggle;
    bool _bold = false;
    bool _expanded = false;
    QString _label_colour = LABEL_COLOUR;
};
