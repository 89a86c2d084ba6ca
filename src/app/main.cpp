// Program entry: set the process's identity and style, build the main window, run the event
// loop and end the process at once with the loop's code.
#include "app/app_resources.h"
#include "app/main_window.h"

#include <QApplication>
#include <QIcon>
#include <QStyleFactory>

#include <cstdio>
#include <cstdlib>
#include <exception>

#ifdef Q_OS_WIN
#include <shobjidl.h>
#endif

namespace {

constexpr int CONSTRUCTION_FAILED_EXIT_CODE = 1;

void set_windows_app_id()
{
#ifdef Q_OS_WIN
    SetCurrentProcessExplicitAppUserModelID(L"OrvellaMusicLibrary.App");
#endif
}

// Threads still running (decoding, network, workers) are abandoned: nothing after the event
// loop may wait for them, and no static destructor runs.
[[noreturn]] void hard_exit(int code)
{
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace

int main(int argc, char** argv)
{
    set_windows_app_id();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(resource_path(APP_ICON_FILE)));

    MainWindow* window = nullptr;
    try {
        window = new MainWindow();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Orvella Music Library could not start: %s\n", error.what());
        hard_exit(CONSTRUCTION_FAILED_EXIT_CODE);
    }
    window->show();
    hard_exit(app.exec());
}
