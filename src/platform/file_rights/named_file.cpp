#include "platform/file_rights/named_file.h"

#include "platform/file_rights/file_protections.h"
#include "platform/file_rights/path_walk.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

namespace ondaline::platform {

namespace {

// A change of the file-system user makes the process undumpable, and the
// flag is the process's, not the thread's: while readers on several threads
// overlap, the value from before the first is kept here and put back when
// the last has given its rights back.
class DumpableFlag {
public:
    void enter()
    {
        const std::lock_guard lock(lock_);
        if (readers_++ == 0) saved_ = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    }
    void leave()
    {
        const std::lock_guard lock(lock_);
        if (--readers_ == 0 && saved_ > 0) (void)::prctl(PR_SET_DUMPABLE, saved_, 0, 0, 0);
    }

private:
    std::mutex lock_;
    int readers_ = 0;
    int saved_ = 0;
};

DumpableFlag& dumpableFlag()
{
    static DumpableFlag flag;
    return flag;
}

// Takes the reader's rights for file access on this thread alone, and gives
// them back when it goes. The kernel keeps these rights per thread; the C
// library's setgroups() would change every thread's groups, so the system
// call is made directly.
class ReadingAs {
public:
    explicit ReadingAs(const FileReader& reader)
    {
        // The change also clears this thread's parent-death signal, which
        // is put back.
        if (::prctl(PR_GET_PDEATHSIG, &deathSignal_, 0, 0, 0) != 0) deathSignal_ = 0;
        const int count = ::getgroups(0, nullptr);
        if (count < 0) return;
        saved_.resize(static_cast<std::size_t>(count));
        if (::getgroups(count, saved_.data()) != count) return;
        dumpableFlag().enter();
        changed_ = true;
        if (::syscall(SYS_setgroups, reader.groups.size(), reader.groups.data()) != 0) return;
        ::setfsgid(reader.gid);
        ::setfsuid(reader.uid);
        // setfsuid() tells of a failure only by what it answers next.
        taken_ = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == reader.uid &&
                 static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == reader.gid;
    }
    ~ReadingAs()
    {
        if (!changed_) return;
        ::setfsuid(::geteuid());
        ::setfsgid(::getegid());
        (void)::syscall(SYS_setgroups, saved_.size(), saved_.data());
        dumpableFlag().leave();
        if (deathSignal_ != 0) (void)::prctl(PR_SET_PDEATHSIG, deathSignal_, 0, 0, 0);
    }
    ReadingAs(const ReadingAs&) = delete;
    ReadingAs& operator=(const ReadingAs&) = delete;

    bool taken() const { return taken_; }

private:
    std::vector<gid_t> saved_;
    int deathSignal_ = 0;
    bool changed_ = false;
    bool taken_ = false;
};

FileRead refused(std::string why)
{
    FileRead read;
    read.problem = FileProblem::refused;
    read.detail = std::move(why);
    return read;
}

// What the walk and the open found. The words for another user's link are
// made afterwards, with our own rights back, as they read the user database.
struct Walked {
    FileRead opened;
    std::string otherUsersLink;
    uid_t linkOwner = 0;
    std::vector<struct stat> folders;            // the folders passed
    std::vector<std::optional<FileAccess>> way;  // and who may search and change each
    std::optional<FileAccess> file;              // the file opened
    Shares shares;                               // what of it lies on shares
};

Walked openWalked(const std::string& path, FileDescriptor& file, AccessLists lists = AccessLists::skip)
{
    FilePlace place = walkPath(path, MissingFolders::leave, lists);
    Walked walked;
    if (!place.otherUsersLink.empty()) {
        walked.opened = refused({});
        walked.otherUsersLink = place.otherUsersLink;
        walked.linkOwner = place.otherUsersLinkOwner;
        return walked;
    }
    walked.folders = std::move(place.foldersPassed);
    walked.way = std::move(place.accessPassed);
    walked.shares = std::move(place.sharesPassed);
    if (!place.reached()) {
        const bool missing = place.nowhere == std::errc::no_such_file_or_directory ||
                             place.nowhere == std::errc::not_a_directory;
        walked.opened.problem = missing ? FileProblem::missing : FileProblem::unreadable;
        walked.opened.error = place.nowhere;
        return walked;
    }
    walked.opened = openRegularFileAt(place.folder.get(), place.name, file);
    if (file.isOpen() && lists == AccessLists::note) {
        walked.file = accessOf(file.get());
        walked.shares.note(file.get(), walked.opened.opened.st_dev);
    }
    return walked;
}

// Those besides us and root who may change a folder the walk went through,
// where our own links led it too, or the file in a sticky one: any of them
// may have put there, under its name, a file they could not read
// themselves. Absent where there are none.
std::optional<Changers> whoMayHavePutItThere(const Walked& walked)
{
    std::vector<struct stat> way = walked.folders;
    std::vector<std::optional<FileAccess>> lists = walked.way;
    way.push_back(walked.opened.opened);
    lists.push_back(walked.file);
    return othersWhoMayChange(way, lists, walked.shares);
}

// The first of them who could not have opened what the walk opened, by
// the entries of each folder on its way and of the file; where nothing was
// opened, who could not have looked where it would be.
std::optional<std::string> whoCouldNotOpen(const Changers& changers, const Walked& walked)
{
    if (walked.opened.problem == FileProblem::none) return whoCouldNotReach(changers, walked.way, walked.file);
    return whoCouldNotSearch(changers, walked.way);
}

// Whether the kernel lets `reader` read the file held at `file`, by their
// own rights on it; the folders on its way are judged apart.
bool letsRead(const FileReader& reader, const FileDescriptor& file)
{
    const std::string held = "/proc/self/fd/" + std::to_string(file.get());
    const ReadingAs as(reader);
    return as.taken() && FileDescriptor(::open(held.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)).isOpen();
}

// Why what the walk opened (or where it would be) is not theirs to read:
// the first class with a member who could not have reached it; absent where
// each could. Root asks the kernel too, with the rights of one of each
// class, of the file it holds: a share's server may refuse what its modes
// and lists show.
std::optional<std::string> notTheirs(const Changers& changers, const Walked& walked, const FileDescriptor& file,
                                     const std::string& changing)
{
    if (changers.untold) return "who may change " + changing + " cannot be told";
    // A share's own file is read whatever modes its mount shows, judged by
    // the file opened, as a link on the share may lead off it: only those
    // the kernel's own owners on the way show count for it.
    if (file.isOpen() && changers.shares.holds(walked.opened.opened.st_dev)) {
        Changers beside = changers;
        beside.shares = {};
        return beside.none() ? std::nullopt : notTheirs(beside, walked, file, changing);
    }
    auto couldNot = [&](const std::string& who) { return who + " may change " + changing + " and could not read it"; };
    if (const auto who = whoCouldNotOpen(changers, walked)) return couldNot(*who);
    if (::geteuid() != 0 || !file.isOpen()) return std::nullopt;
    for (const FileReader& reader : changers.representatives())
        if (!letsRead(reader, file)) return couldNot(reader.who);
    return std::nullopt;
}

FileRead told(const std::string& path, Walked walked)
{
    if (walked.otherUsersLink.empty()) return std::move(walked.opened);
    const std::string link = "a link owned by " + userName(walked.linkOwner) + ", not followed";
    return refused(walked.otherUsersLink == path ? link : "reached through " + walked.otherUsersLink + ", " + link);
}

}  // namespace

FileRead openNamedFile(const std::string& named, const NamedFileRules& rules, FileDescriptor& file)
{
    // A relative name is the station folder's, never the working folder's
    // of whoever started the program.
    if (!named.starts_with('/') && rules.folder.empty())
        return refused("a relative name, and no station folder to find it in");
    const std::string path = named.starts_with('/') ? named : rules.folder + "/" + named;
    Walked walked = openWalked(path, file, AccessLists::note);
    std::optional<std::string> why;
    if (rules.readAs && walked.otherUsersLink.empty()) why = notTheirs(*rules.readAs, walked, file, rules.changing);
    if (!why && file.isOpen()) {
        if (const auto changers = whoMayHavePutItThere(walked))
            why = notTheirs(*changers, walked, file, "a folder on its way");
    }
    if (why) {
        file.reset();
        return refused(std::move(*why));
    }
    return told(path, std::move(walked));
}

FileRead readNamedFile(const std::string& path, const NamedFileRules& rules, std::size_t maxBytes)
{
    FileDescriptor file;
    const FileRead opened = openNamedFile(path, rules, file);
    return readOpenedFile(file, opened, maxBytes);
}

}  // namespace ondaline::platform
