// Tags of test files read and written through TagLib's own per-format interfaces (ID3v2 frames
// of MP3 and WAV files, Vorbis comments of FLAC files, MP4 items of M4A files), independently of
// the program's tag code, so that tests can check what the program wrote into a file.
#pragma once

#include <QMap>
#include <QString>

// The native field of a library field ("artist", "track_number", …) as text; absent fields give
// a null QString. MP4 number pairs read as "n", or "n/total" when a total is stored.
QString read_native_field(const QString& path, const QString& field);

// Library field -> text, written natively (the format is told by the file's extension). MP4
// track and disc numbers are stored as pairs "n" or "n/total". Fails the calling test when the
// file cannot be saved.
void write_native_fields(const QString& path, const QMap<QString, QString>& fields);
