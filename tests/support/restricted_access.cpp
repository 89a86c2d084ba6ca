/*
 * Limits the rights of the whole test process for the life of an object, and sets file permissions
 * that such tests rely on.
 */
#include "support/restricted_access.h"

#include <QFile>
#include <csignal>
#include <unistd.h>

namespace {
constexpr uid_t NOBODY = 65534;
}

UnprivilegedScope::UnprivilegedScope()
{
    if (::geteuid() != 0)
        return;
    // The group goes first, because without root as effective user the process could no longer
    // change it. The destructor goes the other way round for the same reason.
    _switched = ::setegid(NOBODY) == 0 && ::seteuid(NOBODY) == 0;
}

UnprivilegedScope::~UnprivilegedScope()
{
    if (_switched) {
        [[maybe_unused]] const int user = ::seteuid(0);
        [[maybe_unused]] const int group = ::setegid(0);
    }
}

FileSizeLimit::FileSizeLimit(qint64 max_bytes)
{
    ::getrlimit(RLIMIT_FSIZE, &_previous);
    // By default this signal ends the process; ignored, it lets the write fail with an error.
    _previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = _previous;
    // Only the soft limit is lowered, so the destructor can raise it again without root rights.
    limit.rlim_cur = static_cast<rlim_t>(max_bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &_previous);
    std::signal(SIGXFSZ, _previous_handler);
}

void open_folder_to_all(const QString& folder)
{
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::ExeOther);
}

void make_read_only(const QString& path)
{
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
}
