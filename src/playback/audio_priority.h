// Raises the scheduling class of the calling thread so that the audio thread's ticks are delayed
// as little as possible by the rest of the program: SCHED_FIFO priority 1 on Linux, the MMCSS
// "Pro Audio" task on Windows, nothing elsewhere. A refusal is logged once as a warning of the
// `audio_priority` logging category and never fails outward.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(audio_priority_log)

namespace audio_priority {

void boost_current_thread();

} // namespace audio_priority
