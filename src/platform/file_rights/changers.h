#pragma once

// Who besides us and root may change a file or a folder on its way, each of
// them as the kernel judges them: a group is its members, each with their
// own groups and access-list entries. What they may change names a file
// only they could read: it is theirs only where every one of them could.

#include "platform/file_rights/file_access.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace ondaline::platform {

struct Changers {
    // Each of them with their own rights. A group's first is a member with
    // nothing but the group's (where anyone may change it, a user with
    // nothing but every user's), for whoever holds it and is not listed.
    std::vector<FileReader> readers;
    // All of them, for messages: "b", "the group staff", "any user".
    std::string who;
    // Some of them cannot be told (members that cannot be listed, an access
    // list that cannot be read): no file is judged theirs to read.
    bool untold = false;

    Changers() = default;
    // One reader alone stands for them all.
    Changers(FileReader reader) : who(reader.who) { readers.push_back(std::move(reader)); }

    bool operator==(const Changers&) const = default;
};

// The others who could have changed a file, from the owners, modes and
// access lists (`lists`, one for each of `way` where given; absent where it
// could not be read) of everything on its way, in order from the root folder
// down, and of the file itself: another user who owns one or whom its list
// lets write, each member of a group that may write one, or every user
// where all may. Absent when only we and root could.
std::optional<Changers> othersWhoMayChange(const std::vector<struct stat>& way,
                                           const std::vector<std::optional<FileAccess>>& lists = {});

// Whether `reader` could have opened a file of `file` by the way a walk
// took to it: search each folder of `way` (from the root folder down) and
// read the file. What cannot be looked at (absent) is not granted.
bool couldReach(const FileReader& reader, const std::vector<std::optional<FileAccess>>& way,
                const std::optional<FileAccess>& file);
// The same for every one of them.
bool couldReach(const Changers& changers, const std::vector<std::optional<FileAccess>>& way,
                const std::optional<FileAccess>& file);

}  // namespace ondaline::platform
