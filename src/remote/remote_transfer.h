// One track arriving from a peer: the temporary file it is written into while it arrives, the
// count of bytes received, and the two events its readers watch. Playback starts from the
// growing file once a small prebuffer is on disk, so download is not a step before play.
//
// Temporary files live in a private folder of the data folder, under unique names chosen here;
// of the peer's file name only a plain extension is kept, so peer text never picks the folder.
// Files of an earlier run are removed at start-up.
//
// A track may arrive in more than one stream: when playback seeks beyond what has arrived, the
// bytes from there are asked for anew (resume_at), and the file fills from that offset while the
// ranges written so far say what readers may read. The file is complete once a stream ends with
// every byte before its end there, in whatever order they came.
//
// The writing side (write_chunk, resume_at, finish, abandon, close_and_discard) belongs to the
// thread that receives the file; open_reader and the accessors of what never changes may be
// called from any.
#pragma once

#include "core/byte_reader.h"
#include "remote/growing_file_reader.h"
#include "remote/one_shot_event.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>
#include <stdexcept>

class TransferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace remote_transfer {

// Bytes on disk before playback may start (or the whole file, when it is smaller).
inline constexpr qint64 PREBUFFER_BYTES = 32768;
inline const QString TEMP_FOLDER_NAME = QStringLiteral("remote_transfers");
inline const QString TEMP_FILE_PREFIX = QStringLiteral("orvellamusiclib_remote_");
inline const QString FALLBACK_EXTENSION = QStringLiteral(".tmp");

// The folder of the temporary files, created owner-only when needed (and made owner-only when
// it is not). Throws TransferError (or StoreError for the data folder) when it cannot be made.
QString temp_folder();

// Deletes everything left in the temporary folder, for start-up, when no transfer of this run
// exists yet. Failures are ignored: what cannot be deleted now is tried again next time.
void remove_stale_temp_files();

} // namespace remote_transfer

// What "file_start" announces.
struct IncomingFile {
    qint64 track_id = 0;
    // The whole file's length; 0 when the peer did not say.
    qint64 expected_size = 0;
    // The peer's name for the file; only its extension is used.
    QString filename;
    // Where in the file the stream's bytes begin.
    qint64 offset = 0;
};

class TransferState {
public:
    // Creates a new owner-only temporary file and keeps it open for writing. Throws TransferError
    // (or StoreError for the data folder) when it cannot.
    explicit TransferState(const IncomingFile& file);
    TransferState(const TransferState&) = delete;
    TransferState& operator=(const TransferState&) = delete;

    qint64 track_id() const { return _track_id; }
    const QString& temp_path() const { return _temp_path; }
    qint64 expected_size() const { return _expected_size; }
    qint64 received_size() const { return _received_size; }
    bool is_open() const { return _file.isOpen(); }
    bool buffer_ready_emitted() const { return _buffer_ready_emitted; }
    bool is_abandoned() const { return _error->is_set(); }
    // Whether the whole file has arrived: a stream has ended with no byte missing before its
    // end.
    bool is_complete() const { return _done->is_set(); }
    const std::shared_ptr<OneShotEvent>& done_event() const { return _done; }
    const std::shared_ptr<OneShotEvent>& error_event() const { return _error; }
    const std::shared_ptr<ReceivedRanges>& ranges() const { return _ranges; }

    // How readers ask for the bytes from a position; set once, by the receiver, before readers
    // are opened. It is disconnected when the transfer is discarded.
    void set_fetch_hook(std::shared_ptr<FetchHook> hook) { _fetch = std::move(hook); }

    // Writes `bytes` where the arriving stream stands and flushes them so that readers on other
    // handles see them. Gives whether this chunk newly reached the prebuffer threshold (the
    // buffer is then ready). A chunk for a closed file is dropped. Throws TransferError when the
    // write fails.
    bool write_chunk(const QByteArray& bytes);
    // A new stream of the same file begins at `offset`: the file is opened again when the last
    // stream closed it, and chunks are written from there. Throws TransferError when the file
    // cannot be opened; does nothing for an abandoned transfer.
    void resume_at(qint64 offset);
    // The arriving stream has ended; the file is closed. When no byte before the stream's end is
    // missing, the whole file is there and the done event is set; otherwise the file waits for
    // a stream that fills its gaps.
    // Gives whether the buffer had not been reported ready yet (a file smaller than the
    // threshold, or an empty one).
    bool finish();
    // No more bytes will come: sets the error event and closes the file, which stays on disk
    // for the readers until the transfer is discarded.
    void abandon();
    // Sets the error event, closes the file and deletes it; failures are ignored.
    void close_and_discard();

    // A new reader with its own handle and position. Throws ByteReaderError when the file can
    // no longer be opened.
    ByteReaderPtr open_reader() const;

private:
    qint64 _prebuffer_threshold() const;
    qint64 _clamped(qint64 offset) const;

    const qint64 _track_id;
    const qint64 _expected_size;
    QFile _file;
    const QString _temp_path;
    qint64 _received_size = 0;
    qint64 _write_position = 0;
    const std::shared_ptr<ReceivedRanges> _ranges = std::make_shared<ReceivedRanges>();
    std::shared_ptr<FetchHook> _fetch;
    bool _buffer_ready_emitted = false;
    const std::shared_ptr<OneShotEvent> _done = std::make_shared<OneShotEvent>();
    const std::shared_ptr<OneShotEvent> _error = std::make_shared<OneShotEvent>();
};
