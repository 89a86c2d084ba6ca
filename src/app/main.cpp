// Program entry: read the command line, set the process's identity and style, hand the launch
// to a player that already runs or build the main window, run the event loop and end the
// process at once with the loop's code.
#include "app/app_resources.h"
#include "app/command_line.h"
#include "app/library_startup.h"
#include "app/main_window.h"
#include "app/single_instance.h"
#include "library/store/database.h"
#include "playback/stream_identity.h"
#include "ui/controls/prompts.h"

#include <QApplication>
#include <QIcon>
#include <QPalette>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#ifdef Q_OS_WIN
#include <shobjidl.h>
#else
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr int CONSTRUCTION_FAILED_EXIT_CODE = 1;
constexpr int HAND_OVER_FAILED_EXIT_CODE = 1;

void set_windows_app_id()
{
#ifdef Q_OS_WIN
    SetCurrentProcessExplicitAppUserModelID(L"OrvellaMusicLibrary.App");
#endif
}

// Threads still running (decoding, network, workers) are abandoned: nothing after the event
// loop may wait for them, and no static destructor runs.
// The window and its panels are dark; widgets without colours of their own follow suit.
QPalette dark_palette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x18, 0x18, 0x18));
    palette.setColor(QPalette::WindowText, QColor(0xcc, 0xcc, 0xcc));
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::AlternateBase, QColor(0x24, 0x24, 0x24));
    palette.setColor(QPalette::Text, QColor(0xcc, 0xcc, 0xcc));
    palette.setColor(QPalette::Button, QColor(0x2a, 0x2a, 0x2a));
    palette.setColor(QPalette::ButtonText, QColor(0xdd, 0xdd, 0xdd));
    palette.setColor(QPalette::ToolTipBase, QColor(0x2a, 0x2a, 0x2a));
    palette.setColor(QPalette::ToolTipText, QColor(0xdd, 0xdd, 0xdd));
    palette.setColor(QPalette::PlaceholderText, QColor(0x77, 0x77, 0x77));
    palette.setColor(QPalette::Highlight, QColor(0x00, 0x78, 0xd7));
    palette.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x66, 0x66, 0x66));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x66, 0x66, 0x66));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x66, 0x66, 0x66));
    return palette;
}

[[noreturn]] void hard_exit(int code)
{
    std::fflush(nullptr);
    std::_Exit(code);
}

void print(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

void report_unplayable(const QStringList& files)
{
    for (const QString& file : files)
        print(stderr, command_line::NOT_PLAYABLE_MESSAGE.arg(file) + QLatin1Char('\n'));
}

// The help and the version need no display: they are answered before the application object
// exists. Anything else, and a line with Qt's own options, waits for it.
void answer_printing_options(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const command_line::Parsed parsed = command_line::parse(arguments);
    if (parsed.request || parsed.output_is_error)
        return;
    print(stdout, parsed.output);
    hard_exit(parsed.exit_code);
}

// This process's claim to be the one running player, or its exit after handing the launch to
// the one that runs. Without a usable data folder there is nothing to share: the window's own
// start-up then reports the folder.
std::unique_ptr<SingleInstance> claim_instance(const command_line::Request& request)
{
    QString data_folder;
    try {
        data_folder = database::get_app_data_dir();
    } catch (const std::exception& error) {
        if (request.commands.isEmpty())
            return nullptr;
        std::fprintf(stderr, "Orvella Music Library is not running: %s\n", error.what());
        hard_exit(HAND_OVER_FAILED_EXIT_CODE);
    }
    auto instance = std::make_unique<SingleInstance>(data_folder);
    if (instance->claim()) {
        if (request.commands.isEmpty())
            return instance;
        // Commands are for a player that runs; starting one just to obey them is not asked.
        instance->release();
        std::fprintf(stderr, "Orvella Music Library is not running.\n");
        hard_exit(HAND_OVER_FAILED_EXIT_CODE);
    }
    // The running window reports these too, but this launch's terminal is the one watched.
    report_unplayable(command_line::clearly_unplayable(request.files));
    // A player that holds the lock but does not answer is stuck or ending; a second one on the
    // same library would overwrite what it saves, so this launch ends either way.
    if (!instance->hand_over(request.files, request.commands)) {
        std::fprintf(stderr, "Orvella Music Library is already running but does not answer.\n");
        hard_exit(HAND_OVER_FAILED_EXIT_CODE);
    }
    hard_exit(EXIT_SUCCESS);
}

void run_command(MainWindow& window, const QString& command)
{
    AudioEngineController& controller = window.controller();
    if (command == single_instance::PLAY_PAUSE)
        emit controller.toggleRequested();
    else if (command == single_instance::NEXT)
        emit controller.nextRequested();
    else if (command == single_instance::PREVIOUS)
        emit controller.previousRequested();
    else if (command == single_instance::STOP)
        emit controller.stopRequested();
}

#ifndef Q_OS_WIN
// The end of a session, `kill`, Ctrl+C in a terminal: each asks for the quit the window's "Exit"
// runs. The handler only writes a byte to a pipe; the event loop reads it and quits.
const int QUIT_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
int quit_pipe[2] = {-1, -1};

extern "C" void on_quit_signal(int)
{
    const int saved_errno = errno;
    const char byte = 1;
    // A full pipe already holds a request.
    [[maybe_unused]] const ssize_t written = write(quit_pipe[1], &byte, 1);
    errno = saved_errno;
}

// False (and the signals left as they were) when the pipe cannot be made.
bool quit_on_signals(MainWindow& window)
{
    if (pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "Signals will end the player without saving: %s\n",
                     std::strerror(errno));
        return false;
    }
    auto* notifier = new QSocketNotifier(quit_pipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char bytes[16];
        while (read(quit_pipe[0], bytes, sizeof bytes) > 0) {
        }
        window.quit_app();
    });
    struct sigaction action = {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : QUIT_SIGNALS)
        sigaction(signal_number, &action, nullptr);
    return true;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    // Before anything starts PortAudio or another thread.
    stream_identity::set_defaults();
    answer_printing_options(argc, argv);
    set_windows_app_id();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    QApplication app(argc, argv);
    QApplication::setPalette(dark_palette());
    QApplication::setWindowIcon(QIcon(resource_path(APP_ICON_FILE)));

    const command_line::Parsed parsed = command_line::parse(QApplication::arguments());
    if (!parsed.request) {
        print(parsed.output_is_error ? stderr : stdout, parsed.output);
        hard_exit(parsed.exit_code);
    }
    const command_line::Request& request = *parsed.request;
    std::unique_ptr<SingleInstance> instance = claim_instance(request);

    MainWindow* window = nullptr;
    try {
        if (library_startup::prepare_library(Prompts::interactive()) ==
            library_startup::Outcome::Quit) {
            instance.reset();
            hard_exit(EXIT_SUCCESS);
        }
        window = new MainWindow();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Orvella Music Library could not start: %s\n", error.what());
        instance.reset();
        hard_exit(CONSTRUCTION_FAILED_EXIT_CODE);
    }
#ifndef Q_OS_WIN
    quit_on_signals(*window);
#endif
    window->show();
    if (instance) {
        QObject::connect(instance.get(), &SingleInstance::activationRequested, window,
                         [window](const QStringList& handed) {
                             window->restore_from_tray();
                             window->open_files(handed);
                         });
        QObject::connect(instance.get(), &SingleInstance::commandRequested, window,
                         [window](const QString& command) { run_command(*window, command); });
    }
    report_unplayable(window->open_files(request.files));
    const int code = app.exec();
    // Removes the socket: nothing else runs destructors on the way out.
    instance.reset();
    hard_exit(code);
}
