// What every window a test builds gets instead of the built-in signalling server: a closed port on
// this machine, so a test never resolves or contacts another host, and the window's network side
// just keeps retrying quietly until it is stopped.
#pragma once

#include "app/main_window.h"

#include <QApplication>
#include <QString>
#include <QTest>

namespace offline_window {

inline const QString UNREACHABLE_SIGNALING_URL = QStringLiteral("ws://127.0.0.1:1/ws");

inline main_window::Options options(Prompts* prompts = nullptr)
{
    return {.prompts = prompts, .signaling_url = UNREACHABLE_SIGNALING_URL};
}

// Shows the window and waits until it is the active one, which window-wide shortcuts need.
inline bool show_active(QWidget& window)
{
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// A key as the user types it, to the widget with the focus (`fallback` when none has it). The
// explicit empty text lets media keys through, which have no character for QTest to derive.
inline void press_key(QWidget& fallback, int key, Qt::KeyboardModifiers modifiers = {})
{
    QWidget* focus = QApplication::focusWidget();
    QTest::sendKeyEvent(QTest::Click, focus ? focus : &fallback, Qt::Key(key), QString(),
                        modifiers);
}

} // namespace offline_window
