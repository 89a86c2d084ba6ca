// Another installation's library in the window, on loopback: this process runs the whole window
// (offscreen, its own store, the engine writing into the ALSA capture sink) and a second
// installation runs as its own process (orvella-remote-peer) with 40,000 tracks, through the
// project's signalling server run here on 127.0.0.1. No STUN, ICE limited to 127.0.0.1.
// Measures:
//   - the device's whole listing into the table: choosing its "All" until the table holds every
//     row (the first time with the connection still to open, then with it open);
//   - a double-click on a remote row until the first audio reaches the device, over rounds.
//
//   build/bench/remote_window_bench [rounds]
#include "app/library_view_controller.h"
#include "app/main_window.h"
#include "app/track_table_model.h"
#include "bench_library.h"
#include "core/settings.h"
#include "library/store/database.h"
#include "local_server.h"
#include "remote/remote_stream_manager.h"
#include "remote_bench.h"
#include "support/alsa_capture_sink.h"
#include "support/audio_fixtures.h"
#include "support/temp_data_dir.h"
#include "ui/sidebar/sidebar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cstdio>
#include <functional>
#include <vector>

using bench_library::require;
using remote_bench::elapsed_ms;
using namespace peer_protocol;

namespace {

constexpr int DEFAULT_ROUNDS = 5;
constexpr int LISTING_ROWS = 40000;

// Runs the event loop until `done` holds; false after `limit_ms`.
bool spin_until(const std::function<bool()>& done, int limit_ms = remote_bench::WAIT_MS)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void choose(QTreeWidget* tree, const std::function<bool(QTreeWidgetItem*)>& wanted)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if (wanted(*it)) {
            tree->setCurrentItem(*it);
            return;
        }
    }
    require(false, "no such sidebar row");
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_LOGGING_RULES", "orvella.remote.debug=false;orvella.remote.info=false");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv(webrtc_peer::ICE_ADDRESSES_VARIABLE, "127.0.0.1");
    AlsaCaptureSink sound; // before the engine opens PortAudio
    QApplication app(argc, argv);
    const int rounds = remote_bench::rounds_argument(argc, argv, DEFAULT_ROUNDS);
    if (rounds < 1) {
        std::fprintf(stderr, "usage: remote_window_bench [rounds]\n");
        return 2;
    }
    remote_bench::LoopbackSignaling signaling;
    const QString& url = signaling.url;
    TempDataDir data;
    remote_bench::open_loopback_store();
    QTemporaryDir music;
    RemotePeerProcess host(url);
    auto window = std::make_unique<MainWindow>(main_window::Options{.signaling_url = url});
    window->show();
    try {
        remote_bench::start_host(host);
        require(spin_until([&] { return window->network().is_connected(); }),
                "the window did not connect");
        remote_bench::pair_as_listener(window->network(), host);
        const QString peer = host.device_uuid();

        remote_bench::fill_host_library(
            host, audio_fixtures::make_noise(music.path(), QStringLiteral("first.flac"), 30.0),
            LISTING_ROWS);

        QTreeWidget* tree = window->findChild<Sidebar*>()->tree();
        TrackTableModel& model = window->track_model();
        const auto device_all = [&](QTreeWidgetItem* item) {
            const auto view = sidebar::remote_view_of(item->data(0, sidebar_tree::VALUE_ROLE));
            return view && view->peer_uuid == peer && !view->has_category();
        };
        const auto local_all = [](QTreeWidgetItem* item) {
            return item->data(0, sidebar_tree::KIND_ROLE).toString() == sidebar::LIBRARY_KIND;
        };
        const auto listing_shown = [&] {
            return model.is_remote() && model.rowCount() == LISTING_ROWS;
        };

        QElapsedTimer clock;
        clock.start();
        choose(tree, device_all);
        require(spin_until(listing_shown), "the listing never filled the table");
        const double first_listing_ms = elapsed_ms(clock);
        std::vector<double> listing_ms;
        for (int round = 0; round < rounds; ++round) {
            choose(tree, local_all);
            require(spin_until([&] { return !model.is_remote(); }), "the local view");
            clock.restart();
            choose(tree, device_all);
            require(spin_until(listing_shown), "the listing never filled the table");
            listing_ms.push_back(elapsed_ms(clock));
        }
        std::printf("%d-track remote listing into the table: first (session opening) %.0f ms; "
                    "connected: median %.0f ms, max %.0f ms (target < 2000 ms)\n",
                    LISTING_ROWS, first_listing_ms, bench_library::median(listing_ms),
                    bench_library::percentile(listing_ms, 1.0));

        std::vector<double> first_audio_ms;
        QFile capture(sound.capture_path());
        for (int round = 0; round < rounds; ++round) {
            emit window->controller().stopRequested();
            emit window->controller().closeOutputDeviceRequested();
            spin_until([] { return false; }, 300);
            capture.resize(0);
            clock.restart();
            window->library_view_controller().play_row_at_index(model.index(0, 0));
            require(spin_until([&] { return QFileInfo(sound.capture_path()).size() > 0; }),
                    "no audio reached the device");
            first_audio_ms.push_back(elapsed_ms(clock));
        }
        std::printf("double-click on a remote row to first audio at the device (%d rounds): "
                    "median %.0f ms, max %.0f ms (target < 1000 ms)\n",
                    rounds, bench_library::median(first_audio_ms),
                    bench_library::percentile(first_audio_ms, 1.0));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "remote_window_bench: %s\n", failure.what());
        window.reset();
        host.stop();
        return 1;
    }
    window.reset();
    host.stop();
    return 0;
}
