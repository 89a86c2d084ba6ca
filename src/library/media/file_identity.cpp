#include "library/media/file_identity.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/xattr.h>
#endif

namespace file_identity {

namespace {

#ifndef Q_OS_WIN
[[noreturn]] void fail_errno(const char* what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Errors that say the system does not allow a change, rather than that something went wrong.
bool is_refusal(int error)
{
    return error == EPERM || error == EACCES || error == ENOTSUP || error == EOPNOTSUPP;
}

void copy_owner(const struct stat& source, int target_fd)
{
    if (fchown(target_fd, source.st_uid, source.st_gid) == 0)
        return;
    if (!is_refusal(errno))
        fail_errno("Could not keep the file's owner");
    // An ordinary user may still give the file a group they belong to.
    if (fchown(target_fd, static_cast<uid_t>(-1), source.st_gid) != 0 && !is_refusal(errno))
        fail_errno("Could not keep the file's group");
}
#endif

#ifdef Q_OS_LINUX
// A list call answers with the size it needs; the attributes may change between two calls, so it
// is asked again while the answer does not fit.
template <typename Call> std::vector<char> read_sized(Call call)
{
    for (;;) {
        const ssize_t needed = call(nullptr, 0);
        if (needed < 0)
            return {};
        std::vector<char> buffer(static_cast<size_t>(needed));
        const ssize_t got = call(buffer.data(), buffer.size());
        if (got >= 0) {
            buffer.resize(static_cast<size_t>(got));
            return buffer;
        }
        if (errno != ERANGE)
            return {};
    }
}

void copy_extended_attributes(int source_fd, int target_fd)
{
    const std::vector<char> names = read_sized(
        [source_fd](char* buffer, size_t size) { return flistxattr(source_fd, buffer, size); });
    for (size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        const std::vector<char> value = read_sized([source_fd, name](char* buffer, size_t size) {
            return fgetxattr(source_fd, name, buffer, size);
        });
        if (fsetxattr(target_fd, name, value.data(), value.size(), 0) != 0 && !is_refusal(errno))
            fail_errno("Could not keep the file's extended attributes");
    }
}
#endif

} // namespace

bool must_edit_in_place(const QString& path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return false;
#else
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) == 0 && status.st_nlink > 1)
        return true;
    const QString folder = QFileInfo(path).absolutePath();
    // The effective user is the one whose rights count when the file is made.
    return ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) !=
           0;
#endif
}

void copy_identity(int source_fd, int target_fd)
{
#ifdef Q_OS_WIN
    Q_UNUSED(source_fd);
    Q_UNUSED(target_fd);
#else
    struct stat source {};
    if (fstat(source_fd, &source) != 0)
        fail_errno("Could not read the file's status");
    copy_owner(source, target_fd);
    // After the owner: giving a file away clears its set-user and set-group bits.
    if (fchmod(target_fd, source.st_mode & ALLPERMS) != 0)
        fail_errno("Could not keep the file's permissions");
#ifdef Q_OS_LINUX
    copy_extended_attributes(source_fd, target_fd);
#endif
#endif
}

} // namespace file_identity
