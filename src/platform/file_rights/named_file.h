#pragma once

// Reading a file that the station's settings name, or that lies in the
// station folder: the song and crawler files and the images. Such a name
// may come from another user, who shares the station folder or owns it;
// nothing the program may read and that user may not should reach the
// picture, the log or a file others read through it.

#include "platform/file_rights/changers.h"
#include "platform/file_rights/files.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace ondaline::platform {

struct NamedFileRules {
    // The others who may change what names the files: a file is read only
    // where each of them could read it too, judged class by class by the
    // modes and access lists of the file and of each folder on its way. Root
    // also asks the kernel, with the rights of one of each class.
    std::optional<Changers> readAs;
    // The folder a relative name is in: the station folder. Without one, a
    // relative name is refused.
    std::string folder;
    // What those others may change, for messages.
    std::string changing = "the station's settings";

    bool operator==(const NamedFileRules&) const = default;
};

// The contents of the regular file at `path` (at most `maxBytes`), reached
// one name at a time from the root folder, following only our own and
// root's links, and only where each of the rules' readers could read it.
// Another user's link on the way, or a file one of them does not reach, is
// `refused`, and `detail` says which and who.
FileRead readNamedFile(const std::string& path, const NamedFileRules& rules, std::size_t maxBytes = smallFileLimit);
// The same, opened and left for the caller to read (a decoder), of any size.
FileRead openNamedFile(const std::string& path, const NamedFileRules& rules, FileDescriptor& file);

}  // namespace ondaline::platform
