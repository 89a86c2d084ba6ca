// The real program as a user starts it, for the entry tests: its executable on the offscreen
// platform (unless `environment` says otherwise), with LOCALAPPDATA pointing at a test's data
// folder and this process's environment otherwise, so a private bus or sound server reaches it.
#pragma once

#include "app/offline_window.h"
#include "app/single_instance.h"
#include "core/settings.h"
#include "library/store/database.h"
#include "support/wait_until.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <memory>

namespace program_process {

inline std::unique_ptr<QProcess> start(const QString& local_app_data,
                                       const QStringList& arguments = {},
                                       const QProcessEnvironment& environment = {})
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LOCALAPPDATA"), local_app_data);
    for (const QString& key : environment.keys())
        env.insert(key, environment.value(key));
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(ORVELLA_EXECUTABLE), arguments);
    return process;
}

// A store in the test's data folder whose signalling server is a closed port on this machine:
// the program dials its server at start, and must never reach the built-in one.
inline void prepare_offline_store()
{
    database::initialize();
    database::set_setting(QStringLiteral("signaling_server_url"),
                          offline_window::UNREACHABLE_SIGNALING_URL);
}

// The program has opened the store: its network side took the device's identity from it.
inline bool wait_until_started()
{
    return wait_until([] { return !database::read_setting(settings::DEVICE_UUID).isEmpty(); });
}

// Where the running player listens for later launches on this data folder.
inline QString instance_socket_path()
{
    return QDir(QDir::tempPath())
        .filePath(single_instance::server_name(database::get_app_data_dir()));
}

} // namespace program_process
