/*
 * Draws a window's title bar and turns input on it into window actions: moving, minimising,
 * maximising, closing and opening menus. The menu bar is kept hidden as the store of the menus;
 * the logo, the menu button and the keys pop up its actions or one of its menus. An event filter
 * on the logo catches the right click, and one on the window catches state changes, so the
 * maximise glyph follows the window's real state. set_minimal switches between the full and the
 * minimal layout by showing and hiding the same widgets.
 */
#include "app/title_bar.h"

#include "app/frameless_window.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QToolButton>
#include <QWindow>

namespace {

constexpr double GLYPH_HALF_SIZE = 4.5;
constexpr double GLYPH_PEN_WIDTH = 1.2;
constexpr double RESTORE_OFFSET = 2.5;
constexpr double SHADE_BASE = 0.5;
constexpr double SHADE_TIP = 0.6;

constexpr int BAR_SPACING = 4;
constexpr int MENU_GAP = 8;
constexpr int STRETCH = 1;

const QString LABEL_STYLE =
    QStringLiteral("color: #ccc; font-size: 12px; background: transparent;");
const QString LOGO_TOOL_TIP = QStringLiteral("Right-click for menu");
const QString MENU_BUTTON_STYLE =
    QStringLiteral("QToolButton { color: #ccc; font-size: 11px; border: none; padding: 0 6px; }"
                   "QToolButton:hover { background-color: #3a3a3a; color: #fff; }");

// Each glyph is drawn relative to the centre c and spans 2 * s, which is 9 units, across.
void draw_window_glyph(QPainter& painter, WindowButton::Kind kind, QPointF c, const QColor& color)
{
    const double s = GLYPH_HALF_SIZE;
    const double off = RESTORE_OFFSET;
    painter.setPen(QPen(color, GLYPH_PEN_WIDTH));
    painter.setBrush(Qt::NoBrush);
    const double cx = c.x();
    const double cy = c.y();
    if (kind == WindowButton::Kind::Minimize) {
        painter.drawLine(QPointF(cx - s, cy), QPointF(cx + s, cy));
    } else if (kind == WindowButton::Kind::Maximize) {
        painter.drawRect(QRectF(cx - s, cy - s, 2 * s, 2 * s));
    } else if (kind == WindowButton::Kind::Restore) {
        // With s at 4.5 and the offset at 2.5, the front square is 6.5 wide, from 4.5 left of the
        // centre to 2 right of it, and from 2 above to 4.5 below. The four lines then trace only
        // the part of the back square that the front one leaves visible, starting and ending on
        // the front square's edge.
        painter.drawRect(QRectF(cx - s, cy - s + off, 2 * s - off, 2 * s - off));
        painter.drawLine(QPointF(cx - s + off, cy - s + off), QPointF(cx - s + off, cy - s));
        painter.drawLine(QPointF(cx - s + off, cy - s), QPointF(cx + s, cy - s));
        painter.drawLine(QPointF(cx + s, cy - s), QPointF(cx + s, cy + s - off));
        painter.drawLine(QPointF(cx + s, cy + s - off), QPointF(cx + s - off, cy + s - off));
    } else if (kind == WindowButton::Kind::Close) {
        painter.drawLine(QPointF(cx - s, cy - s), QPointF(cx + s, cy + s));
        painter.drawLine(QPointF(cx - s, cy + s), QPointF(cx + s, cy - s));
    } else if (kind == WindowButton::Kind::ShadeDown || kind == WindowButton::Kind::ShadeUp) {
        // Down points below the centre line, up above it.
        const double dir = kind == WindowButton::Kind::ShadeDown ? 1.0 : -1.0;
        // For ShadeDown the base lies 2.25 above the centre and the tip 2.7 below it; a dir of -1
        // mirrors both for ShadeUp.
        QPainterPath triangle(QPointF(cx - s, cy - dir * SHADE_BASE * s));
        triangle.lineTo(QPointF(cx + s, cy - dir * SHADE_BASE * s));
        triangle.lineTo(QPointF(cx, cy + dir * SHADE_TIP * s));
        triangle.closeSubpath();
        painter.fillPath(triangle, color);
    }
}

} // namespace

// ---- WindowButton ------------------------------------------------------------------------------

WindowButton::WindowButton(Kind kind, QWidget* parent)
    : QAbstractButton(parent)
    , _kind(kind)
{
    setFixedSize(WIDTH, HEIGHT);
    // A click on a window button must not take the keyboard focus from the widget the user is
    // working in.
    setFocusPolicy(Qt::NoFocus);
}

void WindowButton::set_kind(Kind kind)
{
    _kind = kind;
    update();
}

void WindowButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The fill goes first, as the glyph is painted over it.
    if (_hovered)
        painter.fillRect(rect(),
                         _kind == WindowButton::Kind::Close ? CLOSE_HOVER_FILL : HOVER_FILL);
    draw_window_glyph(painter, _kind, QPointF(width() / 2.0, height() / 2.0),
                      _hovered ? HOVER_GLYPH_COLOR : GLYPH_COLOR);
}

void WindowButton::enterEvent(QEnterEvent* event)
{
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WindowButton::leaveEvent(QEvent* event)
{
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- TopBar ------------------------------------------------------------------------------------

TopBar::TopBar(QWidget* window, QMenuBar* menu_bar, QWidget* minimal_player, const QIcon& icon,
               QWidget* parent)
    : QWidget(parent)
    , _window(window)
    , _menu_bar(menu_bar)
    , _minimal_player(minimal_player)
    , _icon(icon)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(BAR_SPACING);

    _logo = new QLabel(this);
    _logo->setToolTip(LOGO_TOOL_TIP);
    _logo->setStyleSheet(LABEL_STYLE);
    // The label has no handler of its own for a right click, so eventFilter watches it from here.
    _logo->installEventFilter(this);

    _menu_button = new QToolButton(this);
    _menu_button->setText(MENU_BUTTON_TEXT);
    _menu_button->setToolTip(QStringLiteral("Menus (F10)"));
    _menu_button->setAutoRaise(true);
    _menu_button->setFixedHeight(FULL_HEIGHT);
    _menu_button->setStyleSheet(MENU_BUTTON_STYLE);
    _menu_button->setFocusPolicy(Qt::NoFocus);

    _title = new QLabel(window->windowTitle().isEmpty() ? TITLE : window->windowTitle(), this);
    // A window title is free text, so it must not be read as markup.
    _title->setTextFormat(Qt::PlainText);
    // The window's title may say more than the name (a library opened read-only).
    connect(window, &QWidget::windowTitleChanged, _title, &QLabel::setText);
    _title->setStyleSheet(LABEL_STYLE);

    _spacer = new QWidget(this);
    // Takes up the free width in the full view and so pushes the buttons to the right edge. In the
    // minimal view it is hidden and the minimal player, with the same stretch, fills that room.
    _spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    _shade = new WindowButton(WindowButton::Kind::ShadeDown, this);
    _shade->setToolTip(QStringLiteral("Toggle Minimal View"));
    _minimize = new WindowButton(WindowButton::Kind::Minimize, this);
    _minimize->setToolTip(QStringLiteral("Minimize"));
    _maximize = new WindowButton(WindowButton::Kind::Maximize, this);
    _maximize->setToolTip(QStringLiteral("Maximize"));
    _close = new WindowButton(WindowButton::Kind::Close, this);
    _close->setToolTip(QStringLiteral("Close"));

    layout->addWidget(_logo);
    layout->addWidget(_menu_button);
    layout->addWidget(_title);
    layout->addSpacing(MENU_GAP);
    if (_menu_bar) {
        // Adding it re-parents it, and the window forgets it as its menu bar.
        layout->addWidget(_menu_bar);
        // Though hidden, the menu bar still holds its actions, which the logo menu and the keys
        // read.
        _menu_bar->hide();
    }
    if (_minimal_player)
        layout->addWidget(_minimal_player, STRETCH);
    layout->addWidget(_spacer, STRETCH);
    for (WindowButton* button : {_shade, _minimize, _maximize, _close})
        layout->addWidget(button);

    _logo_menu = new QMenu(this);

    connect(_menu_button, &QToolButton::clicked, this, &TopBar::open_menus);
    _add_menu_keys();
    connect(_shade, &WindowButton::clicked, this, &TopBar::toggleMinimalView);
    connect(_minimize, &WindowButton::clicked, this, [this] {
        if (_window)
            _window->showMinimized();
    });
    connect(_maximize, &WindowButton::clicked, this, &TopBar::_toggle_maximize);
    connect(_close, &WindowButton::clicked, this, [this] {
        if (_window)
            _window->close();
    });
    // Maximising by other means (the window manager, a keyboard shortcut) updates the glyph too.
    if (_window)
        _window->installEventFilter(this);

    // Runs after the widgets are created because it shows, hides and resizes them. It also hides
    // the minimal player and draws the logo for the first time.
    set_minimal(false);
    // The window may already be maximised when the bar is made, and no state change would report
    // that.
    _sync_maximize_kind();
}

// Can be called again with the same value, since it sets each widget's state outright instead of
// toggling it. It does not emit toggleMinimalView: the shade button only asks for the switch, and
// whoever handles the signal calls this.
void TopBar::set_minimal(bool minimal)
{
    _minimal = minimal;
    _title->setVisible(!minimal);
    _menu_button->setVisible(!minimal);
    _spacer->setVisible(!minimal);
    _maximize->setVisible(!minimal);
    if (_minimal_player)
        _minimal_player->setVisible(minimal);
    _shade->set_kind(minimal ? WindowButton::Kind::ShadeUp : WindowButton::Kind::ShadeDown);
    const int height = minimal ? MINIMAL_HEIGHT : FULL_HEIGHT;
    setFixedHeight(height);
    _draw_logo(height);
}

void TopBar::_toggle_maximize()
{
    if (!_window)
        return;
    if (_window->isMaximized()) {
        _window->showNormal();
        // The glyph is set at once; when the state change itself arrives, eventFilter sets it
        // again from what the window then reports.
        _maximize->set_kind(WindowButton::Kind::Maximize);
    } else {
        _window->showMaximized();
        _maximize->set_kind(WindowButton::Kind::Restore);
    }
}

void TopBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), BACKGROUND);
}

void TopBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        // The base handler ignores the press, which lets it travel on to the parent widget.
        QWidget::mousePressEvent(event);
        return;
    }
    // The bar runs along the window's top edge: a press within the resize margin there belongs
    // to the window, which resizes from it.
    if (_window &&
        frameless_window::resize_edges_at(*_window, mapTo(_window, event->position().toPoint()))) {
        // An ignored press propagates to the parent, so the window gets its chance to start the
        // resize. The mapTo call above needs the window to be an ancestor of this bar.
        event->ignore();
        return;
    }
    // A window manager that refuses the request leaves the gesture without effect.
    if (_window && _window->windowHandle())
        _window->windowHandle()->startSystemMove();
    event->accept();
}

void TopBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base handler is not called, since it would pass the second click to mousePressEvent and
    // start another move. In the minimal view a double click does nothing, in line with the hidden
    // maximise button.
    if (event->button() == Qt::LeftButton && !_minimal)
        _toggle_maximize();
    event->accept();
}

bool TopBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _logo && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            _open_logo_menu(mouse->globalPosition().toPoint());
            // Handled here, so the label does not see this press; other presses on it go the
            // normal way.
            return true;
        }
    }
    if (watched == _window && event->type() == QEvent::WindowStateChange)
        _sync_maximize_kind();
    return QWidget::eventFilter(watched, event);
}

void TopBar::_open_logo_menu(const QPoint& global_pos)
{
    _logo_menu->clear(); // the menus' own actions belong to their menus and survive this
    if (_menu_bar)
        _logo_menu->addActions(_menu_bar->actions());
    // popup returns at once and does not wait for a choice, so the menu must outlive this call; it
    // is a child of the bar.
    _logo_menu->popup(global_pos);
}

void TopBar::open_menus()
{
    _open_logo_menu(_below_menu_button());
}

// The title must equal the action's text exactly. Without a match, or when the action has no menu,
// nothing opens.
void TopBar::open_menu(const QString& title)
{
    if (!_menu_bar)
        return;
    for (QAction* action : _menu_bar->actions())
        if (action->text() == title && action->menu())
            action->menu()->popup(_below_menu_button());
}

QPoint TopBar::_below_menu_button() const
{
    // In the minimal view the button is hidden: the menus open below the logo instead.
    const QWidget* anchor = _menu_button->isVisible() ? static_cast<QWidget*>(_menu_button) : _logo;
    return anchor->mapToGlobal(QPoint(0, anchor->height()));
}

// Runs once, from the constructor, so a menu added to the menu bar later gets no key. The
// shortcuts belong to the window and therefore work wherever the focus is inside it.
void TopBar::_add_menu_keys()
{
    if (!_window || !_menu_bar)
        return;
    auto* all_menus = new QShortcut(QKeySequence(Qt::Key_F10), _window);
    connect(all_menus, &QShortcut::activated, this, &TopBar::open_menus);
    // Alt and the first letter of each menu: File, Setup, View.
    for (QAction* action : _menu_bar->actions()) {
        const QString title = action->text();
        if (title.isEmpty())
            continue;
        // The key comes from the first character as it stands: "File" gives Alt+F. Menus need
        // different first characters, because Qt does not emit activated for a key that two
        // shortcuts share. The title is captured by value and looked up again on each press, so a
        // menu renamed afterwards is no longer found by its key.
        auto* key = new QShortcut(QKeySequence(QStringLiteral("Alt+") + title.at(0)), _window);
        connect(key, &QShortcut::activated, this, [this, title] { open_menu(title); });
    }
}

void TopBar::_sync_maximize_kind()
{
    if (_window)
        _maximize->set_kind(_window->isMaximized() ? WindowButton::Kind::Restore
                                                   : WindowButton::Kind::Maximize);
}

// The label is fixed to a square as high as the bar, and the pixmap is asked for at that size, so
// the logo has to be redrawn whenever the height changes.
void TopBar::_draw_logo(int side)
{
    _logo->setFixedSize(side, side);
    _logo->setPixmap(_icon.pixmap(side, side));
}
