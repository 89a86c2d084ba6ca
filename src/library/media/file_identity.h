// What a file is beyond its bytes: its other names (hard links), its owner, group and mode, and
// its extended attributes. Tag saves ask it whether a file may be replaced by a new one, and hand
// what they cannot keep by editing in place over to the replacement.
#pragma once

#include <QString>

namespace file_identity {

// True when a replacement file could not take the original's place without losing part of it:
// the file has more than one hard link, or its folder does not let a new file be made there.
bool must_edit_in_place(const QString& path);

// Gives the open file `target` the owner, group, mode and extended attributes of the open file
// `source`. The owner and group are given where the system permits it (another user's file
// cannot be given away by an ordinary user), and attributes the target's file system refuses are
// left behind; everything else that fails throws std::runtime_error with the system's message.
void copy_identity(int source_fd, int target_fd);

} // namespace file_identity
