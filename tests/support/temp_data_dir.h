// A fresh data folder for one test: LOCALAPPDATA points into a temporary folder for the
// lifetime of the object, so library.db, pairing.log and .token_key are real, private files.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class TempDataDir {
public:
    TempDataDir();
    ~TempDataDir();
    TempDataDir(const TempDataDir&) = delete;
    TempDataDir& operator=(const TempDataDir&) = delete;

    // The LOCALAPPDATA folder itself.
    QString root() const { return _dir.path(); }
    // The program's data folder inside it (may not exist yet).
    QString data_dir() const;
    QString file(const QString& name) const { return data_dir() + QLatin1Char('/') + name; }

private:
    QTemporaryDir _dir;
    QByteArray _previous;
    bool _had_previous = false;
};
