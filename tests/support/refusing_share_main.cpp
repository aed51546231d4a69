// A share whose server decides who may read, as an NFS or SMB server may,
// whatever modes it shows: its one file, "song.txt", shows root's 0644, yet
// only root may open it. Mounted at the folder given, in the background once
// mounted (as bindfs is); it ends when unmounted.
//
//   ondaline-refusing-share <folder>

#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kSong = "On the share\n";

int getattr(const char* path, struct stat* info, fuse_file_info*)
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
int open(const char*, fuse_file_info*) { return fuse_get_context()->uid == 0 ? 0 : -EACCES; }

int read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info*)
{
    const std::string_view rest = kSong.substr(std::min(kSong.size(), static_cast<size_t>(offset)));
    const size_t count = std::min(size, rest.size());
    std::memcpy(buffer, rest.data(), count);
    return static_cast<int>(count);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    fuse_operations operations{};
    operations.getattr = getattr;
    operations.open = open;
    operations.read = read;
    char* arguments[] = {argv[0], argv[1], const_cast<char*>("-oallow_other")};
    return fuse_main(3, arguments, &operations, nullptr);
}
