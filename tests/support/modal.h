// Acts on the next modal dialog as soon as it opens, so a test can drive a dialog that runs its
// own event loop (a message box's exec()) without blocking.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

template <typename Dialog> void on_next_modal(std::function<void(Dialog&)> act)
{
    constexpr int POLL_MS = 5;
    auto* poll = new QTimer(qApp);
    poll->setInterval(POLL_MS);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        act(*dialog);
    });
    poll->start();
}
