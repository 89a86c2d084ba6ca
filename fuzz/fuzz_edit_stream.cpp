// The stream TagLib edits tags through, against a plain byte array that does what a file would.
// The input is a list of edits; after each one the stream's length and every read must match
// the array, and once committed the file on disk must hold exactly the array's bytes.
#include "fuzz_support.h"
#include "library/media/taglib_edit_stream.h"

#include <algorithm>
#include <fuzzer/FuzzedDataProvider.h>
#include <optional>

namespace {

// Small enough that a run stays fast, large enough to need the original's prefetch windows.
constexpr qint64 MAX_FILE_BYTES = 64 * 1024;
constexpr std::size_t MAX_DATA_BYTES = 4096;
constexpr int MAX_EDITS = 64;

// kMaxValue is the name FuzzedDataProvider::ConsumeEnum looks for.
enum class Edit { Write, Insert, Remove, Truncate, SeekAndRead, ReadHere, kMaxValue = ReadHere };

// What TagLib expects of a file stream, on a byte array.
class FileModel {
public:
    explicit FileModel(QByteArray bytes)
        : _bytes(std::move(bytes))
    {}

    const QByteArray& bytes() const { return _bytes; }
    std::optional<qint64> position() const { return _position; }
    void set_position(qint64 position) { _position = position; }

    void write(qint64 at, const QByteArray& data)
    {
        _replace(at, data.size(), data);
        _position = at + data.size();
    }
    // Where the position lands after an insertion, a removal or a truncation is not part of the
    // contract: a read that follows one seeks first.
    void insert(const QByteArray& data, qint64 start, qint64 replace)
    {
        _replace(start, replace, data);
        _position.reset();
    }
    void remove(qint64 start, qint64 length)
    {
        _replace(start, length, QByteArray());
        _position.reset();
    }
    void truncate(qint64 length)
    {
        _bytes.resize(length, '\0');
        _position.reset();
    }
    // A target before the start leaves the position where it was; past the end is allowed.
    void seek(qint64 offset, TagLib::IOStream::Position from)
    {
        const qint64 base = from == TagLib::IOStream::Beginning ? 0
                            : from == TagLib::IOStream::End     ? _bytes.size()
                                                                : *_position;
        if (base + offset >= 0)
            _position = base + offset;
    }
    // A read past the end gives what there is.
    QByteArray read(qint64 length)
    {
        const QByteArray block = _bytes.mid(std::min<qint64>(*_position, _bytes.size()), length);
        *_position += block.size();
        return block;
    }

private:
    // Edits that start past the end first fill the gap with zero bytes; lengths that run past
    // the end are cut there.
    void _replace(qint64 start, qint64 length, const QByteArray& data)
    {
        if (start > _bytes.size())
            _bytes.resize(start, '\0');
        _bytes.replace(start, std::min(length, _bytes.size() - start), data);
    }

    QByteArray _bytes;
    std::optional<qint64> _position = 0;
};

// Bytes without a short period, so that a piece put back in the wrong place shows.
QByteArray original_content(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((quint64(i) * 2654435761u) >> 13);
    return bytes;
}

QByteArray to_qbytes(const TagLib::ByteVector& vector)
{
    return QByteArray(vector.data(), static_cast<qsizetype>(vector.size()));
}

TagLib::ByteVector to_vector(const QByteArray& bytes)
{
    return TagLib::ByteVector(bytes.constData(), static_cast<unsigned int>(bytes.size()));
}

void expect(bool condition)
{
    if (!condition)
        __builtin_trap();
}

class EditRun {
public:
    EditRun(FuzzedDataProvider& input, const QString& path, const QByteArray& original)
        : _input(input)
        , _stream(path)
        , _model(original)
    {}

    void apply(Edit edit)
    {
        switch (edit) {
        case Edit::Write: {
            const qint64 at = _offset();
            const QByteArray data = _data();
            if (!_fits(std::max(at, _length()) + data.size()))
                return;
            _stream.seek(static_cast<long>(at));
            _stream.writeBlock(to_vector(data));
            _model.write(at, data);
            expect(_stream.tell() == *_model.position());
            break;
        }
        case Edit::Insert: {
            const QByteArray data = _data();
            const qint64 start = _offset();
            const qint64 replace = _offset();
            if (!_fits(std::max(start, _length()) + data.size()))
                return;
            _stream.insert(to_vector(data), static_cast<unsigned long>(start),
                           static_cast<unsigned long>(replace));
            _model.insert(data, start, replace);
            break;
        }
        case Edit::Remove: {
            const qint64 start = _offset();
            const qint64 length = _offset();
            _stream.removeBlock(static_cast<unsigned long>(start),
                                static_cast<unsigned long>(length));
            _model.remove(start, length);
            break;
        }
        case Edit::Truncate: {
            const qint64 length = _offset();
            _stream.truncate(static_cast<long>(length));
            _model.truncate(length);
            break;
        }
        case Edit::SeekAndRead:
            _seek();
            _read();
            break;
        case Edit::ReadHere:
            if (_model.position())
                _read();
            break;
        }
        expect(_stream.length() == _length());
    }

    void check_content_and_commit(const QString& path)
    {
        _stream.seek(0);
        expect(to_qbytes(_stream.readBlock(static_cast<unsigned long>(_length() + 1))) ==
               _model.bytes());
        _stream.commit();
        QFile file(path);
        expect(file.open(QIODevice::ReadOnly) && file.readAll() == _model.bytes());
    }

private:
    qint64 _offset() { return _input.ConsumeIntegralInRange<qint64>(0, MAX_FILE_BYTES); }
    QByteArray _data()
    {
        const std::string bytes = _input.ConsumeRandomLengthString(MAX_DATA_BYTES);
        return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    qint64 _length() const { return _model.bytes().size(); }
    static bool _fits(qint64 size) { return size <= MAX_FILE_BYTES; }

    void _seek()
    {
        const auto from = _input.PickValueInArray(
            {TagLib::IOStream::Beginning, TagLib::IOStream::Current, TagLib::IOStream::End});
        const qint64 offset =
            _input.ConsumeIntegralInRange<qint64>(-MAX_FILE_BYTES, MAX_FILE_BYTES);
        if (!_model.position())
            _model.set_position(_stream.tell());
        _stream.seek(static_cast<long>(offset), from);
        _model.seek(offset, from);
        expect(_stream.tell() == *_model.position());
    }

    void _read()
    {
        const qint64 length = _input.ConsumeIntegralInRange<qint64>(0, MAX_FILE_BYTES);
        expect(to_qbytes(_stream.readBlock(static_cast<unsigned long>(length))) ==
               _model.read(length));
        expect(_stream.tell() == *_model.position());
    }

    FuzzedDataProvider& _input;
    taglib_support::EditedFileStream _stream;
    FileModel _model;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const QByteArray original =
        original_content(input.ConsumeIntegralInRange<qint64>(0, MAX_FILE_BYTES));
    const QString path = fuzz_support::write_scratch_file(
        QStringLiteral("edited.bin"), reinterpret_cast<const std::uint8_t*>(original.constData()),
        static_cast<std::size_t>(original.size()));

    EditRun run(input, path, original);
    for (int i = 0; i < MAX_EDITS && input.remaining_bytes() > 0; ++i)
        run.apply(input.ConsumeEnum<Edit>());
    run.check_content_and_commit(path);
    return 0;
}
