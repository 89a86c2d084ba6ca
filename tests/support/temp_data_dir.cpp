/*
 * Points LOCALAPPDATA at a temporary folder on construction and restores it on destruction,
 * telling a variable that was unset from one that was empty.
 */
#include "support/temp_data_dir.h"

#include <QtGlobal>

TempDataDir::TempDataDir()
    : _previous(qgetenv("LOCALAPPDATA"))
    , _had_previous(qEnvironmentVariableIsSet("LOCALAPPDATA"))
{
    qputenv("LOCALAPPDATA", _dir.path().toUtf8());
}

TempDataDir::~TempDataDir()
{
    if (_had_previous)
        qputenv("LOCALAPPDATA", _previous);
    else
        qunsetenv("LOCALAPPDATA");
}

QString TempDataDir::data_dir() const
{
    return _dir.path() + QStringLiteral("/OrvellaMusicLibrary");
}
