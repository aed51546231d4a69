/*
 * Keeps an earlier file beside itself under a name made from the file's name, a reason and a
 * local-time stamp, takes that back when a save fails, and finds the newest such copy.
 * keepAsideWithStamp tries the plain stamped name, then "-2", "-3" and on through
 * platform::keepUnderNewName, which records in KeptCopy::how whether it linked or moved the file.
 * undoKeepAside uses that to rename the file back or just unlink the extra name.
 * newestKeptAsideCopy lists the folder and orders names by the (stamp, counter) tuple stampOf
 * reads from them.
 */
#include "models/kept_aside_copies.h"

#include "platform/file_rights/file_access.h"
#include "platform/file_rights/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <tuple>

namespace ondaline {

namespace {

// The reasons stampOf recognizes: a name with any other reason is not counted as a kept copy.
constexpr const char* kReasons[] = {"replaced", "unreadable", "edited"};
// Only the dash position is fixed: stampOf requires a digit at every other position, matching the
// "%Y%m%d-%H%M%S" that keepAsideWithStamp writes.
constexpr std::string_view kStampPattern = "YYYYMMDD-HHMMSS";

// A kept copy's stamp and counter, to order copies by; absent for a name
// that is not one of ours.
std::optional<std::tuple<std::string, long>> stampOf(std::string_view name, std::string_view file)
{
    if (!name.starts_with(file) || name.size() <= file.size() || name[file.size()] != '.') return std::nullopt;
    std::string_view rest = name.substr(file.size() + 1);
    for (const std::string_view why : kReasons) {
        // When rest is exactly the reason, substr(why.size(), 1) is empty, so that name fails the
        // dash test and nothing is read past the end.
        if (!rest.starts_with(why) || rest.substr(why.size(), 1) != "-") continue;
        rest.remove_prefix(why.size() + 1);
        if (rest.size() < kStampPattern.size()) return std::nullopt;
        const std::string stamp(rest.substr(0, kStampPattern.size()));
        for (std::size_t i = 0; i < stamp.size(); ++i) {
            if ((kStampPattern[i] == '-') != (stamp[i] == '-') ||
                (stamp[i] != '-' && (stamp[i] < '0' || stamp[i] > '9')))
                return std::nullopt;
        }
        rest.remove_prefix(kStampPattern.size());
        // A name without a counter is the first copy, counted as 1, so it orders before the same
        // stamp with "-2".
        if (rest.empty()) return std::tuple{stamp, 1L};
        // The suffix must be a dash and 1 to 9 digits, which keeps the counter well inside long's
        // range; "-12" gives 12.
        if (rest.size() < 2 || rest[0] != '-' || rest.size() > 10) return std::nullopt;
        long counter = 0;
        for (const char c : rest.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            counter = counter * 10 + (c - '0');
        }
        return std::tuple{stamp, counter};
    }
    return std::nullopt;
}

// Who owns the entry `name` of `folder`, where that is not us; empty else.
std::string otherOwner(int folder, const std::string& name)
{
    struct stat info {};
    // Empty both when the entry cannot be looked at and when the effective user owns it; the entry
    // itself is looked at, not a link's target.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid == ::geteuid()) return {};
    return platform::userName(info.st_uid);
}

}  // namespace

std::variant<KeptCopy, std::error_code> keepAsideWithStamp(const platform::FilePlace& file, const char* why)
{
    // The stamp has one-second resolution, so two keeps of one file in the same second share a
    // base and the second one takes a counter.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = file.name + "." + why + "-" + stamp;

    // Each name is claimed by the link or move itself, so two savers (or a
    // copy made by hand) never end up with one name.
    KeptCopy copy;
    // Up to 100000 names are tried: a taken name (file_exists) moves on to the next, any other
    // error ends the attempt, and all names taken gives file_exists.
    for (long n = 1; n <= 100000; ++n) {
        copy.name = n == 1 ? base : base + "-" + std::to_string(n);
        const std::error_code error = platform::keepUnderNewName(file.folder.get(), file.name, copy.name, copy.how);
        if (!error) {
            copy.path = file.folderPath() + "/" + copy.name;
            copy.owner = otherOwner(file.folder.get(), copy.name);
            return copy;
        }
        if (error != std::errc::file_exists) return error;
    }
    return std::make_error_code(std::errc::file_exists);
}

std::error_code undoKeepAside(const platform::FilePlace& file, const KeptCopy& copy)
{
    const int folder = file.folder.get();
    // A moved file is renamed back to its own name; a linked copy is only an extra name, so
    // unlinking it leaves the file in place.
    const int failed = copy.how == platform::KeptBy::move
                           ? ::renameat(folder, copy.name.c_str(), folder, file.name.c_str())
                           : ::unlinkat(folder, copy.name.c_str(), 0);
    if (failed != 0) return {errno, std::generic_category()};
    return {};
}

std::string newestKeptAsideCopy(const platform::FilePlace& file, std::string* owner)
{
    if (!file.reached()) return {};
    std::string newest;
    // Tuples compare the stamp text first, which in this fixed-width pattern is time order, then
    // the counter.
    std::tuple<std::string, long> newestStamp;
    for (const std::string& name : platform::namesInFolder(file.folder.get())) {
        const auto stamp = stampOf(name, file.name);
        // The newest.empty() test keeps the default tuple out of the comparison, so the first
        // matching name is always taken.
        if (stamp && (newest.empty() || *stamp > newestStamp)) {
            newest = name;
            newestStamp = *stamp;
        }
    }
    // With no copy found, `owner` is left as it was.
    if (newest.empty()) return newest;
    if (owner) *owner = otherOwner(file.folder.get(), newest);
    return file.folderPath() + "/" + newest;
}

}  // namespace ondaline
