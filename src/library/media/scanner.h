// Finds the supported audio files under a folder and reads their tags and stream facts into
// scanned track records, reading many files in parallel with a thread count that tunes itself.
// Pool threads only read files; nothing here touches the store.
#pragma once

#include "core/track_details.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <array>
#include <functional>
#include <optional>

namespace TagLib {
class PropertyMap;
}

namespace scanner {

inline const QStringList SUPPORTED_EXTENSIONS = {QStringLiteral(".m4a"), QStringLiteral(".mp3"),
                                                 QStringLiteral(".flac"), QStringLiteral(".wav")};
// Thread counts tried, in order, while the measured rate keeps improving.
inline constexpr std::array<int, 5> WORKER_CANDIDATES = {4, 8, 16, 32, 64};
// A candidate must beat the best rate so far by this factor to be kept.
inline constexpr double MIN_IMPROVEMENT = 1.15;
inline constexpr int PROBE_MIN_FILES = 15;
inline constexpr int PROBE_MAX_FILES = 150;
inline constexpr int PROBE_FRACTION = 20; // a probe takes 1/20 of the files, within the bounds

using ::UNKNOWN_ALBUM;
using ::UNKNOWN_ARTIST;

// A scanned track record (see database::ScannedTrack).
using ScannedTrack = QVariantMap;
using ProgressCallback = std::function<void(int current, int total)>;
// Polled before each file is started; true stops the extraction.
using StopRequested = std::function<bool()>;

// The supported files under the folder at any depth, in the order the file system lists them
// (a folder's files before its subfolders'). Links to folders are not followed.
QStringList discover_files(const QString& folder_path);

// Whether the name ends in one of the supported extensions, in any case.
bool has_supported_extension(const QString& name);

struct Discovery {
    QStringList files;
    // Supported files and folders whose names are not valid UTF-8: they cannot be named in the
    // library, so they are left out. Their paths here are decoded lossily, for showing only.
    QStringList undecodable_names;
};
// The same walk, also naming what it had to leave out.
Discovery discover(const QString& folder_path);

// Takes a run of records while extraction goes on, on the calling thread.
using RecordsReady = std::function<void(const QList<ScannedTrack>& records)>;
// Records are handed to a RecordsReady in runs of this many, so that storing them overlaps the
// pool's reading of the next files.
inline constexpr int READY_RUN_RECORDS = 256;

// The records of the readable files, in the order of the list. Progress is reported after every
// file, readable or not, on the calling thread. Once `stop_requested` answers true no further
// file is started and the records gathered so far are returned. With `ready`, every full run of
// READY_RUN_RECORDS records is handed to it as soon as it is complete (the pool reads on
// meanwhile), and only the records after the last run are returned.
QList<ScannedTrack> extract_files(const QStringList& files, const ProgressCallback& progress = {},
                                  const StopRequested& stop_requested = {},
                                  const RecordsReady& ready = {});

// One file's record, or absent when it cannot be read or is not recognised.
std::optional<ScannedTrack> extract_metadata(const QString& file_path);

// The audio fingerprint hashes this many bytes from where the audio starts.
inline constexpr int FINGERPRINT_BYTES = 64 * 1024;
// What tells a file's content apart wherever it lies: its size and a hash of the first
// FINGERPRINT_BYTES after a leading ID3v2 tag or FLAC's metadata blocks, so that the same file
// moved or copied gives the same text. Absent when the file cannot be read.
std::optional<QString> audio_fingerprint(const QString& file_path);

// The first value under a normalised key (artist, album, title, genre, date, year, tracknumber,
// discnumber), or absent.
std::optional<QString> get_tag(const TagLib::PropertyMap& properties, const QString& key);

// The whole-number rule: text is cut at its first "/" and read as a base-10 integer.
std::optional<qint64> parse_int(const QVariant& value);

// ---- The adaptive batching, separated from file reading so that any work and clock drive it.

struct Batch {
    int first = 0;
    int count = 0;
    int threads = 0;
    bool operator==(const Batch&) const = default;
};
// Runs files [first, first + count) on a fresh pool of `threads` threads.
using BatchRunner = std::function<void(const Batch& batch)>;
// Monotonic time in seconds.
using Clock = std::function<double()>;

int probe_size(int total);
// Probes the candidates in order, then runs the rest with the best count. Gives the batches run.
// `stop_requested` is polled before each batch.
QList<Batch> run_adaptive_batches(int total, const BatchRunner& run, const Clock& clock,
                                  const StopRequested& stop_requested = {});

} // namespace scanner
