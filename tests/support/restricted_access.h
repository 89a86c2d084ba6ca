// Scopes in which the file system refuses what a user without rights would be refused, even
// when the tests run as root: an unprivileged effective user, and a cap on file sizes that makes
// writes fail as on a full disk.
#pragma once

#include <QString>
#include <sys/resource.h>

// Switches the effective user and group to "nobody" while it lives when the process runs as
// root; does nothing otherwise. Folders the test uses must be traversable by others.
class UnprivilegedScope {
public:
    UnprivilegedScope();
    ~UnprivilegedScope();
    UnprivilegedScope(const UnprivilegedScope&) = delete;
    UnprivilegedScope& operator=(const UnprivilegedScope&) = delete;

private:
    bool _switched = false;
};

// Makes writes beyond `max_bytes` fail (EFBIG, as a full target would) while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 max_bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit _previous{};
    void (*_previous_handler)(int) = nullptr;
};

// chmod helpers: the folder readable and traversable by anyone, the file read-only for all.
void open_folder_to_all(const QString& folder);
void make_read_only(const QString& path);
