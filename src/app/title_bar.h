// The custom title bar of the frameless main window: the logo and the menu button (both open the
// window's menus, as do F10 and Alt with a menu's first letter), the title, the hidden menu bar
// that holds those menus, the
// minimal player of the minimal view, and the painted shade, minimise, maximise and close
// buttons. Dragging the bar moves the window; double-clicking it maximises in full view.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QMenu;
class QMenuBar;
class QToolButton;

// A window button whose glyph ("minimize", "maximize", "restore", "close", "shade-up",
// "shade-down") is painted from its centre; hovering fills it, red for "close".
class WindowButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int WIDTH = 26;
    static constexpr int HEIGHT = 20;
    inline static const QColor GLYPH_COLOR = QColor(0xaa, 0xaa, 0xaa);
    inline static const QColor HOVER_GLYPH_COLOR = QColor(0xff, 0xff, 0xff);
    inline static const QColor HOVER_FILL = QColor(0x3a, 0x3a, 0x3a);
    inline static const QColor CLOSE_HOVER_FILL = QColor(0xe8, 0x11, 0x23);

    enum class Kind { Minimize, Maximize, Restore, Close, ShadeUp, ShadeDown };

    explicit WindowButton(Kind kind, QWidget* parent = nullptr);

    void set_kind(Kind kind);
    Kind kind() const { return _kind; }
    bool is_hovered() const { return _hovered; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Kind _kind;
    bool _hovered = false;
};

class TopBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int FULL_HEIGHT = 20;
    static constexpr int MINIMAL_HEIGHT = 20;
    inline static const QColor BACKGROUND = QColor(0x20, 0x20, 0x20);
    inline static const QString TITLE = QStringLiteral("Orvella Music Library");
    inline static const QString MENU_BUTTON_TEXT = QStringLiteral("☰ Menu");

    // Takes the window's menu bar into itself (hidden) before the bar becomes the window's menu
    // widget, so that installing the bar does not delete the menu bar and its menus.
    // `minimal_player` may be null while there is none.
    TopBar(QWidget* window, QMenuBar* menu_bar, QWidget* minimal_player, const QIcon& icon,
           QWidget* parent = nullptr);

    void set_minimal(bool minimal);
    bool is_minimal() const { return _minimal; }

    QLabel* logo() const { return _logo; }
    QLabel* title_label() const { return _title; }
    QToolButton* menu_button() const { return _menu_button; }
    QMenuBar* menu_bar() const { return _menu_bar; }
    QWidget* spacer() const { return _spacer; }
    WindowButton* shade_button() const { return _shade; }
    WindowButton* minimize_button() const { return _minimize; }
    WindowButton* maximize_button() const { return _maximize; }
    WindowButton* close_button() const { return _close; }
    // The logo's popup; it is refilled with the menu bar's menus each time it opens.
    QMenu* logo_menu() const { return _logo_menu; }

    // Opens all the menus below the menu button (F10 and a click on it).
    void open_menus();
    // Opens the menu bar's menu with this title below the menu button (Alt and its first letter).
    void open_menu(const QString& title);

signals:
    void toggleMinimalView();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _toggle_maximize();
    void _open_logo_menu(const QPoint& global_pos);
    void _sync_maximize_kind();
    void _draw_logo(int side);
    void _add_menu_keys();
    QPoint _below_menu_button() const;

    QPointer<QWidget> _window;
    QMenuBar* _menu_bar = nullptr;
    QPointer<QWidget> _minimal_player;
    QIcon _icon;
    bool _minimal = false;

    QLabel* _logo = nullptr;
    QLabel* _title = nullptr;
    QToolButton* _menu_button = nullptr;
    QWidget* _spacer = nullptr;
    WindowButton* _shade = nullptr;
    WindowButton* _minimize = nullptr;
    WindowButton* _maximize = nullptr;
    WindowButton* _close = nullptr;
    QMenu* _logo_menu = nullptr;
};
