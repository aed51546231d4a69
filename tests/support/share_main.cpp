// Shares of the tests' own, as an NFS or SMB server or a desktop's share
// mount shows them, mounted at the folder given, in the background once
// mounted (as bindfs is); each ends when unmounted.
//
//   ondaline-share <folder>
//       its one file, "song.txt", shows root's 0644, yet only root may open
//       it: the server decides who may read, whatever modes it shows;
//   ondaline-share <folder> <source> <mode>
//       a view of the folder <source>: every owner shown as the user who
//       mounted it, every file with <mode> (octal), every folder with it and
//       search where read; links lead where they lead, on the share or off.

#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kSong = "On the share\n";

int refusingGetattr(const char* path, struct stat* info, fuse_file_info*)
{
    *info = {};
    const bool root = std::string_view(path) == "/";
    if (!root && std::string_view(path) != "/song.txt") return -ENOENT;
    info->st_mode = root ? S_IFDIR | 0755 : S_IFREG | 0644;
    info->st_nlink = root ? 2 : 1;
    info->st_size = root ? 0 : static_cast<off_t>(kSong.size());
    return 0;
}

// The server's own rule, by the user whose rights the kernel uses for files.
int refusingOpen(const char*, fuse_file_info*) { return fuse_get_context()->uid == 0 ? 0 : -EACCES; }

int refusingRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info*)
{
    const std::string_view rest = kSong.substr(std::min(kSong.size(), static_cast<size_t>(offset)));
    const size_t count = std::min(size, rest.size());
    std::memcpy(buffer, rest.data(), count);
    return static_cast<int>(count);
}

std::string source;
mode_t shownMode = 0;
uid_t mounter = 0;
gid_t mounterGroup = 0;

std::string real(const char* path) { return source + path; }

int viewGetattr(const char* path, struct stat* info, fuse_file_info*)
{
    if (::lstat(real(path).c_str(), info) != 0) return -errno;
    info->st_uid = mounter;
    info->st_gid = mounterGroup;
    const mode_t search = (shownMode & 0444) >> 2;
    if (S_ISDIR(info->st_mode)) info->st_mode = S_IFDIR | shownMode | search;
    else if (!S_ISLNK(info->st_mode)) info->st_mode = (info->st_mode & S_IFMT) | shownMode;
    return 0;
}

int viewReadlink(const char* path, char* buffer, size_t size)
{
    const ssize_t n = ::readlink(real(path).c_str(), buffer, size - 1);
    if (n < 0) return -errno;
    buffer[n] = '\0';
    return 0;
}

int viewReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    DIR* folder = ::opendir(real(path).c_str());
    if (folder == nullptr) return -errno;
    while (const dirent* entry = ::readdir(folder)) fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags{});
    ::closedir(folder);
    return 0;
}

int viewOpen(const char* path, fuse_file_info* file)
{
    const int fd = ::open(real(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int viewRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file)
{
    const ssize_t n = ::pread(static_cast<int>(file->fh), buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int viewRelease(const char*, fuse_file_info* file) { return ::close(static_cast<int>(file->fh)); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) return 2;
    fuse_operations operations{};
    if (argc == 2) {
        operations.getattr = refusingGetattr;
        operations.open = refusingOpen;
        operations.read = refusingRead;
    } else {
        source = argv[2];
        shownMode = static_cast<mode_t>(std::stoul(argv[3], nullptr, 8));
        mounter = ::geteuid();
        mounterGroup = ::getegid();
        operations.getattr = viewGetattr;
        operations.readlink = viewReadlink;
        operations.readdir = viewReaddir;
        operations.open = viewOpen;
        operations.read = viewRead;
        operations.release = viewRelease;
    }
    // Root's share is everyone's to reach; a user's is theirs alone, as
    // FUSE lets a user mount it.
    char* arguments[] = {argv[0], argv[1], const_cast<char*>("-oallow_other")};
    return fuse_main(::geteuid() == 0 ? 3 : 2, arguments, &operations, nullptr);
}
