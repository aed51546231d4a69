// A share of the tests' own, as an NFS or SMB server or a desktop's share
// mount shows one: a view of the folder <source>, mounted at <folder>, with
// every owner shown as the user who mounted it, every file with <mode>
// (octal) and every folder with it and search where read (not listed);
// links lead where they lead, on the share or off it. With "root-only",
// the server lets only root open a file, whatever modes it shows. In the
// background once mounted (as bindfs is); it ends when unmounted.
//
//   ondaline-share <folder> <source> <mode> [root-only]

#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace {

std::string source;
mode_t shownMode = 0;
bool rootOnly = false;
uid_t mounter = 0;
gid_t mounterGroup = 0;

std::string real(const char* path) { return source + path; }

int getattr(const char* path, struct stat* info, fuse_file_info*)
{
    if (::lstat(real(path).c_str(), info) != 0) return -errno;
    info->st_uid = mounter;
    info->st_gid = mounterGroup;
    const mode_t search = (shownMode & 0444) >> 2;
    if (S_ISDIR(info->st_mode)) info->st_mode = S_IFDIR | shownMode | search;
    else if (!S_ISLNK(info->st_mode)) info->st_mode = (info->st_mode & S_IFMT) | shownMode;
    return 0;
}

int readlink(const char* path, char* buffer, size_t size)
{
    const ssize_t n = ::readlink(real(path).c_str(), buffer, size - 1);
    if (n < 0) return -errno;
    buffer[n] = '\0';
    return 0;
}

// The server's own rule, by the user whose rights the kernel uses for files.
int open(const char* path, fuse_file_info* file)
{
    if (rootOnly && fuse_get_context()->uid != 0) return -EACCES;
    const int fd = ::open(real(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file)
{
    const ssize_t n = ::pread(static_cast<int>(file->fh), buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int release(const char*, fuse_file_info* file) { return ::close(static_cast<int>(file->fh)); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && !(argc == 5 && std::string_view(argv[4]) == "root-only")) return 2;
    source = argv[2];
    shownMode = static_cast<mode_t>(std::stoul(argv[3], nullptr, 8));
    rootOnly = argc == 5;
    mounter = ::geteuid();
    mounterGroup = ::getegid();
    fuse_operations operations{};
    operations.getattr = getattr;
    operations.readlink = readlink;
    operations.open = open;
    operations.read = read;
    operations.release = release;
    // Root's share is everyone's to reach; a user's is theirs alone, as
    // FUSE lets a user mount it.
    char* arguments[] = {argv[0], argv[1], const_cast<char*>("-oallow_other")};
    return fuse_main(::geteuid() == 0 ? 3 : 2, arguments, &operations, nullptr);
}
