#include "platform/file_rights/changers.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>

namespace ondaline::platform {

namespace {

struct ListedUser {
    uid_t uid;
    gid_t gid;
    std::string name;
};

// Every user the system lists; absent where the list cannot be read to its
// end. The place in the list is the process's: one reads it at a time. A
// list read within the last second serves again: a settings file's load
// and save judge it many times over, and a large directory is slow to walk.
std::optional<std::vector<ListedUser>> listedUsers()
{
    static std::mutex lock;
    static std::optional<std::vector<ListedUser>> last;
    static std::chrono::steady_clock::time_point readAt;
    const std::lock_guard guard(lock);
    const auto now = std::chrono::steady_clock::now();
    if (last && now - readAt < std::chrono::seconds(1)) return last;
    std::vector<ListedUser> users;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    ::setpwent();
    while ((error = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found)) != ENOENT) {
        // The entry that did not fit comes again.
        if (error == ERANGE && buffer.size() < (1u << 20)) buffer.resize(buffer.size() * 2);
        else if (error != 0) break;
        else users.push_back({found->pw_uid, found->pw_gid, found->pw_name});
    }
    ::endpwent();
    if (error != ENOENT) return std::nullopt;
    last = std::move(users);
    readAt = now;
    return last;
}

// The users of `gid`: those the group lists and those whose own group it
// is. Absent where the group or a member it lists cannot be looked up.
std::optional<std::set<uid_t>> membersOf(gid_t gid, const std::vector<ListedUser>& users)
{
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    int error = 0;
    while ((error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 24))
        buffer.resize(buffer.size() * 2);
    if (error != 0 || !found) return std::nullopt;
    std::set<uid_t> members;
    for (char** name = found->gr_mem; name && *name; ++name) {
        std::vector<char> userBuffer(16384);
        passwd user{};
        passwd* member = nullptr;
        if (::getpwnam_r(*name, &user, userBuffer.data(), userBuffer.size(), &member) != 0 || !member)
            return std::nullopt;
        members.insert(member->pw_uid);
    }
    for (const auto& user : users)
        if (user.gid == gid) members.insert(user.uid);
    return members;
}

FileReader nobody(std::string who) { return {kNoOwner, kNoGroup, {}, std::move(who)}; }

// Who besides us and root may change something on a way.
struct Writers {
    std::set<uid_t> users;  // owners, and users an access list lets write
    std::set<gid_t> groups;
    bool anyone = false;
    bool listed = false;  // a user or group an access list lets write
    bool untold = false;  // an access list that cannot be read

    void add(const FileAccess& access, uid_t me)
    {
        const bool groupWrites = (access.groupRights & kMayWrite) != 0;
        // Root's group writing is counted as anyone's.
        if ((access.othersRights & kMayWrite) != 0 || (groupWrites && access.group == 0)) anyone = true;
        else if (groupWrites) groups.insert(access.group);
        for (const auto& user : access.users) {
            if ((user.rights & kMayWrite) == 0 || user.id == me || user.id == 0) continue;
            users.insert(user.id);
            listed = true;
        }
        for (const auto& group : access.groups) {
            if ((group.rights & kMayWrite) == 0) continue;
            if (group.id == 0) anyone = true;
            else groups.insert(group.id);
            listed = true;
        }
    }

    // A name for all of them: one user or group only where no other, and
    // no one an access list names, is among them.
    std::string who() const
    {
        if (anyone) return "any user";
        if (listed) return "other users";
        if (groups.empty()) return users.size() == 1 ? userName(*users.begin()) : "other users";
        const gid_t group = *groups.begin();
        const bool allMembers = std::all_of(users.begin(), users.end(), [group](uid_t uid) {
            const FileReader user = userReader(uid);
            return std::find(user.groups.begin(), user.groups.end(), group) != user.groups.end();
        });
        return groups.size() == 1 && allMembers ? "the group " + groupName(group) : "other users";
    }
};

}  // namespace

std::optional<Changers> othersWhoMayChange(const std::vector<struct stat>& way,
                                           const std::vector<std::optional<FileAccess>>& lists)
{
    const uid_t me = ::geteuid();
    Writers writers;
    for (std::size_t i = 0; i < way.size(); ++i) {
        const struct stat& thing = way[i];
        if (S_ISLNK(thing.st_mode)) continue;
        if (thing.st_uid != me && thing.st_uid != 0) writers.users.insert(thing.st_uid);
        // In a sticky folder (as /tmp) others may add names, but only the
        // owner of the next thing on the way may replace it, and that owner
        // is counted with it.
        if (S_ISDIR(thing.st_mode) && (thing.st_mode & S_ISVTX) != 0 && i + 1 < way.size()) continue;
        // With its access list read, the group's own entry says what the
        // group may do; the group bits are the list's mask then.
        if (i < lists.size() && !lists[i]) writers.untold = true;
        else writers.add(i < lists.size() ? *lists[i] : FileAccess::ofMode(thing), me);
    }
    if (!writers.anyone && !writers.untold && writers.users.empty() && writers.groups.empty()) return std::nullopt;
    Changers changers;
    changers.who = writers.who();
    std::set<uid_t> users = writers.users;
    const auto listed = writers.anyone || !writers.groups.empty() ? listedUsers() : std::vector<ListedUser>{};
    changers.untold = writers.untold || !listed;
    if (changers.untold) return changers;
    if (writers.anyone) {
        changers.readers.push_back(nobody("any user"));
        for (const auto& user : *listed) users.insert(user.uid);
    }
    for (const gid_t group : writers.groups) {
        changers.readers.push_back({kNoOwner, group, {group}, "the group " + groupName(group)});
        const auto members = membersOf(group, *listed);
        if (!members) {
            changers.untold = true;
            return changers;
        }
        users.insert(members->begin(), members->end());
    }
    for (const uid_t uid : users)
        if (uid != me && uid != 0) changers.readers.push_back(userReader(uid));
    return changers;
}

bool couldReach(const FileReader& reader, const std::vector<std::optional<FileAccess>>& way,
                const std::optional<FileAccess>& file)
{
    // As the kernel grants it by owner, access list entries, group and
    // others.
    const bool searched = std::all_of(way.begin(), way.end(), [&](const auto& folder) {
        return folder && grants(*folder, reader, kMaySearch);
    });
    return searched && file && grants(*file, reader, kMayRead);
}

bool couldReach(const Changers& changers, const std::vector<std::optional<FileAccess>>& way,
                const std::optional<FileAccess>& file)
{
    return !changers.untold && std::all_of(changers.readers.begin(), changers.readers.end(),
                                           [&](const FileReader& reader) { return couldReach(reader, way, file); });
}

}  // namespace ondaline::platform
