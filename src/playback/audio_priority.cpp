#include "playback/audio_priority.h"

#include <QtGlobal>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(Q_OS_LINUX)
#include <cerrno>
#include <cstring>
#include <sched.h>
#endif

Q_LOGGING_CATEGORY(audio_priority_log, "audio_priority")

namespace audio_priority {

namespace {

#if defined(Q_OS_WIN)
const wchar_t* const MMCSS_TASK_NAME = L"Pro Audio";
using AvSetMmThreadCharacteristicsFn = HANDLE(WINAPI*)(LPCWSTR, LPDWORD);

void boost()
{
    HMODULE avrt = LoadLibraryW(L"avrt.dll");
    if (!avrt) {
        qCWarning(audio_priority_log).noquote()
            << "avrt.dll unavailable - audio thread left at normal priority";
        return;
    }
    const auto set_characteristics = reinterpret_cast<AvSetMmThreadCharacteristicsFn>(
        GetProcAddress(avrt, "AvSetMmThreadCharacteristicsW"));
    DWORD task_index = 0;
    // The characteristics stay until the thread ends, so the library is never released.
    if (!set_characteristics || !set_characteristics(MMCSS_TASK_NAME, &task_index)) {
        qCWarning(audio_priority_log).noquote()
            << QStringLiteral("AvSetMmThreadCharacteristics failed (error %1) - audio thread "
                              "left at normal priority")
                   .arg(GetLastError());
    }
}
#elif defined(Q_OS_LINUX)
constexpr int REALTIME_PRIORITY = 1; // the lowest real-time priority

void boost()
{
    sched_param parameters{};
    parameters.sched_priority = REALTIME_PRIORITY;
    // On Linux, process id 0 with sched_setscheduler means the calling thread.
    if (sched_setscheduler(0, SCHED_FIFO, &parameters) == 0)
        return;
    const int error = errno;
    if (error == EPERM) {
        qCWarning(audio_priority_log).noquote()
            << "no rtprio rights - audio thread left at normal scheduling priority";
        return;
    }
    qCWarning(audio_priority_log).noquote()
        << QStringLiteral("sched_setscheduler failed (%1) - audio thread left at normal "
                          "scheduling priority")
               .arg(QString::fromLocal8Bit(std::strerror(error)));
}
#else
void boost() {}
#endif

} // namespace

void boost_current_thread()
{
    try {
        boost();
    } catch (...) {
        // Raising the priority is a wish; the thread runs on at normal priority.
    }
}

} // namespace audio_priority
