#include "platform/file_rights/changers.h"

#include <unistd.h>

#include <algorithm>
#include <map>

namespace ondaline::platform {

namespace {

bool gives(unsigned rights, unsigned wanted) { return (rights & wanted) == wanted; }

// Judges the classes of those who may change against the entries of one
// thing after another, as the kernel would grant them to any member. Each
// user an entry names is looked up alone, once a judgement, and only where
// the answer matters.
class Judge {
public:
    explicit Judge(const Changers& changers) : changers_(changers) {}

    // The first class one of whose members the entries of `access` do not
    // give `wanted`; none where they give it to every member of each.
    std::optional<std::string> whoMayNot(const FileAccess& access, unsigned wanted)
    {
        if (changers_.anyUser() && !anyoneMay(access, wanted)) return std::string("any user");
        for (const gid_t group : changers_.groups)
            if (!groupMay(group, access, wanted)) return "the group " + groupName(group);
        for (const uid_t user : changers_.users)
            if (!userMay(user, access, wanted)) return userName(user);
        return std::nullopt;
    }

private:
    const std::optional<FileReader>& lookedUp(uid_t uid)
    {
        auto found = users_.find(uid);
        if (found == users_.end()) found = users_.emplace(uid, lookUpUser(uid)).first;
        return found->second;
    }

    // A user with no entry, or whose groups cannot be told, may be in any
    // group.
    bool mayBeIn(uid_t uid, gid_t group)
    {
        const auto& user = lookedUp(uid);
        return !user || user->gid == group ||
               std::find(user->groups.begin(), user->groups.end(), group) != user->groups.end();
    }

    // Only we and root are not among those judged.
    bool isOther(uid_t uid) const { return uid != me_ && uid != 0; }

    // What a member of any groups, or of none, gets once no entry of their
    // own matched: every group's entry must give it, and everyone else's.
    static bool everyGroupAndOthersGive(const FileAccess& access, unsigned wanted)
    {
        return gives(access.groupRights, wanted) && gives(access.othersRights, wanted) &&
               std::all_of(access.groups.begin(), access.groups.end(),
                           [&](const auto& group) { return gives(group.rights, wanted); });
    }

    bool userMay(uid_t uid, const FileAccess& access, unsigned wanted)
    {
        if (const auto& user = lookedUp(uid)) return grants(access, *user, wanted);
        if (uid == access.owner) return gives(access.ownerRights, wanted);
        for (const auto& named : access.users)
            if (named.id == uid) return gives(named.rights, wanted);
        return everyGroupAndOthersGive(access, wanted);
    }

    bool groupMay(gid_t group, const FileAccess& access, unsigned wanted)
    {
        // A member the kernel matches by an entry of their own first: the
        // owner, or a user the list names.
        if (isOther(access.owner) && !gives(access.ownerRights, wanted) && mayBeIn(access.owner, group)) return false;
        for (const auto& named : access.users)
            if (isOther(named.id) && !gives(named.rights, wanted) && mayBeIn(named.id, group)) return false;
        // Every other member is in the group: its own entry decides, as one
        // group that gives it is enough and one that does not keeps them from
        // everyone else's. Without one, they may be in any other group.
        bool ownEntry = access.group == group;
        bool ownGives = ownEntry && gives(access.groupRights, wanted);
        for (const auto& named : access.groups) {
            if (named.id != group) continue;
            ownEntry = true;
            ownGives = ownGives || gives(named.rights, wanted);
        }
        return ownEntry ? ownGives : everyGroupAndOthersGive(access, wanted);
    }

    bool anyoneMay(const FileAccess& access, unsigned wanted) const
    {
        if (isOther(access.owner) && !gives(access.ownerRights, wanted)) return false;
        return std::all_of(access.users.begin(), access.users.end(),
                           [&](const auto& named) { return !isOther(named.id) || gives(named.rights, wanted); }) &&
               everyGroupAndOthersGive(access, wanted);
    }

    const Changers& changers_;
    const uid_t me_ = ::geteuid();
    std::map<uid_t, std::optional<FileReader>> users_;
};

// The first class, for a message; none where there is none.
std::optional<std::string> firstOf(const Changers& changers)
{
    if (changers.anyUser()) return std::string("any user");
    if (!changers.groups.empty()) return "the group " + groupName(*changers.groups.begin());
    if (!changers.users.empty()) return userName(*changers.users.begin());
    return std::nullopt;
}

std::optional<std::string> judgeReach(const Changers& changers, const std::vector<std::optional<FileAccess>>& way,
                                      const std::optional<FileAccess>* file)
{
    Judge judge(changers);
    auto refusal = [&](const std::optional<FileAccess>& thing, unsigned wanted) -> std::optional<std::string> {
        if (!thing) return firstOf(changers);
        return judge.whoMayNot(*thing, wanted);
    };
    for (const auto& folder : way)
        if (auto who = refusal(folder, kMaySearch)) return who;
    if (file) return refusal(*file, kMayRead);
    return std::nullopt;
}

}  // namespace

Changers Changers::user(uid_t uid)
{
    Changers changers;
    changers.users.insert(uid);
    return changers;
}

Changers Changers::group(gid_t gid)
{
    Changers changers;
    changers.groups.insert(gid);
    return changers;
}

Changers Changers::everyone()
{
    Changers changers;
    changers.anyone = true;
    return changers;
}

std::vector<FileReader> Changers::representatives() const
{
    std::vector<FileReader> readers;
    if (anyUser()) readers.push_back({kNoOwner, kNoGroup, {}, "any user"});
    for (const gid_t gid : groups) readers.push_back({kNoOwner, gid, {gid}, "the group " + groupName(gid)});
    for (const uid_t uid : users) {
        FileReader reader = lookUpUser(uid).value_or(FileReader{uid, kNoGroup, {}, {}});
        reader.who = userName(uid);
        readers.push_back(std::move(reader));
    }
    return readers;
}

std::optional<Changers> othersWhoMayChange(const std::vector<struct stat>& way,
                                           const std::vector<std::optional<FileAccess>>& lists, const Shares& shares)
{
    const uid_t me = ::geteuid();
    auto isOther = [me](uid_t uid) { return uid != me && uid != 0; };
    Changers changers;
    changers.shares = shares;
    for (std::size_t i = 0; i < way.size(); ++i) {
        const struct stat& thing = way[i];
        if (S_ISLNK(thing.st_mode) || shares.holds(thing.st_dev)) continue;
        if (isOther(thing.st_uid)) changers.users.insert(thing.st_uid);
        // In a sticky folder (as /tmp) others may add names, but only the
        // owner of the next thing on the way may replace it, and that owner
        // is counted with it.
        if (S_ISDIR(thing.st_mode) && (thing.st_mode & S_ISVTX) != 0 && i + 1 < way.size()) continue;
        if (i < lists.size() && !lists[i]) {
            changers.untold = true;
            continue;
        }
        // With its access list read, the group's own entry says what the
        // group may do; the group bits are the list's mask then.
        const FileAccess access = i < lists.size() ? *lists[i] : FileAccess::ofMode(thing);
        if (gives(access.othersRights, kMayWrite)) changers.anyone = true;
        if (gives(access.groupRights, kMayWrite)) changers.groups.insert(access.group);
        for (const auto& user : access.users)
            if (gives(user.rights, kMayWrite) && isOther(user.id)) changers.users.insert(user.id);
        for (const auto& group : access.groups)
            if (gives(group.rights, kMayWrite)) changers.groups.insert(group.id);
    }
    if (changers.none()) return std::nullopt;
    return changers;
}

std::optional<std::string> whoCouldNotReach(const Changers& changers, const std::vector<std::optional<FileAccess>>& way,
                                            const std::optional<FileAccess>& file)
{
    return judgeReach(changers, way, &file);
}

std::optional<std::string> whoCouldNotSearch(const Changers& changers,
                                             const std::vector<std::optional<FileAccess>>& way)
{
    return judgeReach(changers, way, nullptr);
}

bool couldReach(const Changers& changers, const std::vector<std::optional<FileAccess>>& way,
                const std::optional<FileAccess>& file)
{
    return !changers.untold && !whoCouldNotReach(changers, way, file);
}

}  // namespace ondaline::platform
