// Small file-system helpers shared by the scanner and the tag writer: splitting a file name
// into stem and extension, the status facts a scan records, and existence checks that tell
// "not there" apart from "could not look".
#pragma once

#include <QString>
#include <optional>
#include <stdexcept>
#include <utility>

namespace path_utils {

// A status call that failed for a reason other than the entry being absent.
class StatusError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FileStatus {
    qint64 size = 0;
    double modified_time = 0.0; // fractional seconds since the Unix epoch
};

// The last component of a path (after the last separator).
QString file_name(const QString& path);
// The folder part of a path, without the trailing separator.
QString folder_of(const QString& path);
// Splits a file name at its last extension: "a.b.mp3" -> ("a.b", ".mp3"). Leading dots belong to
// the stem, so ".mp3" has no extension.
std::pair<QString, QString> split_extension(const QString& name);
// Joins a folder and a name with the platform's separator.
QString join(const QString& folder, const QString& name);
// Size and modification time of the entry, links followed; absent when the status call fails.
std::optional<FileStatus> file_status(const QString& path);
// Whether anything (a dangling link included) exists at the path.
bool entry_exists(const QString& path);
// Whether the path, links followed, names an existing entry. Throws StatusError when the
// answer cannot be known (permission denied on a parent, I/O error).
bool exists_or_throw(const QString& path);

// An identifier of the file system (device or volume) that holds the entry, links followed;
// absent when the entry cannot be reached. Two paths on one mounted file system give the same text.
std::optional<QString> device_of(const QString& path);

// Renames `from` to `to`, never replacing an entry already at `to`. Gives the system's message
// when the rename is refused, absent on success.
std::optional<QString> rename_no_replace(const QString& from, const QString& to);

} // namespace path_utils
