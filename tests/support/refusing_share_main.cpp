// A share whose server decides who may read, as an NFS or SMB server may,
// whatever modes it shows: its one file, "song.txt", shows root's 0644, but
// only root may open it. Mounted at the folder given, in the background
// once mounted (as bindfs is); ends when unmounted.
//
//   ondaline-refusing-share <folder>

#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kSong = "On the share\n";

bool isSong(const char* path) { return std::string_view(path) == "/song.txt"; }

int getattr(const char* path, struct stat* info, fuse_file_info*)
{
    std::memset(info, 0, sizeof *info);
    if (std::string_view(path) == "/") {
        info->st_mode = S_IFDIR | 0755;
        info->st_nlink = 2;
        return 0;
    }
    if (!isSong(path)) return -ENOENT;
    info->st_mode = S_IFREG | 0644;
    info->st_nlink = 1;
    info->st_size = static_cast<off_t>(kSong.size());
    return 0;
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    if (std::string_view(path) != "/") return -ENOENT;
    for (const char* name : {".", "..", "song.txt"}) fill(buffer, name, nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

// The server's own rule: the user the request comes from is the one whose
// rights the kernel uses for files.
int open(const char* path, fuse_file_info*)
{
    if (!isSong(path)) return -ENOENT;
    return fuse_get_context()->uid == 0 ? 0 : -EACCES;
}

int read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*)
{
    if (!isSong(path)) return -ENOENT;
    if (offset < 0 || static_cast<size_t>(offset) >= kSong.size()) return 0;
    const size_t count = std::min(size, kSong.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, kSong.data() + offset, count);
    return static_cast<int>(count);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    fuse_operations operations{};
    operations.getattr = getattr;
    operations.readdir = readdir;
    operations.open = open;
    operations.read = read;
    char* arguments[] = {argv[0], argv[1], const_cast<char*>("-oallow_other")};
    return fuse_main(3, arguments, &operations, nullptr);
}
