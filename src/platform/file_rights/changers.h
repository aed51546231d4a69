#pragma once

// Who besides us and root may change a file or a folder on its way, by the
// classes the kernel itself checks: a user (an owner, or one an access list
// lets write), the members of a group (the owning group's or a named group's
// entry lets write), or every user. No list of users or of a group's members
// is ever gathered: a directory may not list them, a uid may have no entry,
// and a list may be huge. What they may change names a file only they could
// read: it is theirs only where every member of every class could.

#include "platform/file_rights/file_access.h"
#include "platform/file_rights/own_folder.h"

#include <sys/stat.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ondaline::platform {

struct Changers {
    std::set<uid_t> users;   // owners on the way, users an access list lets write
    std::set<gid_t> groups;  // each group whose entry lets it write, its members
    bool anyone = false;     // everyone else's entry lets them write
    // An access list on the way could not be read: no file is judged theirs.
    bool untold = false;
    // Owners and modes on the way that are not the kernel's own: who may
    // have changed it cannot be told, so any user may have; what lies on
    // those shares is their own, and only the classes above count for it.
    Shares shares;

    static Changers user(uid_t uid);
    static Changers group(gid_t gid);
    static Changers everyone();

    // Whether every user counts, by an entry or by a share on the way.
    bool anyUser() const { return anyone || shares.any(); }
    bool none() const { return !anyUser() && !untold && users.empty() && groups.empty(); }

    // One of each class, as the kernel's own check takes them: a user with
    // their own groups, a member with nothing but the group's, a user with
    // nothing but every user's.
    std::vector<FileReader> representatives() const;

    bool operator==(const Changers&) const = default;
};

// The others who could have changed a file, from the owners, modes and
// access lists (`lists`, one for each of `way` where given; absent where it
// could not be read) of everything on its way, in order from the root folder
// down, and of the file itself; where any of it lies on one of `shares`,
// what it shows tells nothing, and any user may. Absent when only we and
// root could.
std::optional<Changers> othersWhoMayChange(const std::vector<struct stat>& way,
                                           const std::vector<std::optional<FileAccess>>& lists = {},
                                           const Shares& shares = {});

// The first class of `changers` with a member who could not have opened a
// file of `file` by the way a walk took to it: search each folder of `way`,
// from the root folder down, and read the file. Named for messages: "user
// 41020", "the group staff", "any user"; none where every member of every
// class could. What cannot be looked at (absent) is granted to no one.
std::optional<std::string> whoCouldNotReach(const Changers& changers, const std::vector<std::optional<FileAccess>>& way,
                                            const std::optional<FileAccess>& file);
// The same for the way alone: who could not have looked where a file is.
std::optional<std::string> whoCouldNotSearch(const Changers& changers,
                                             const std::vector<std::optional<FileAccess>>& way);

// Whether every one of them could, and they can all be told.
bool couldReach(const Changers& changers, const std::vector<std::optional<FileAccess>>& way,
                const std::optional<FileAccess>& file);

}  // namespace ondaline::platform
