#pragma once

// Whether a folder is the operator's own: the only kind of place a secret
// is written into. Every folder on the way from the root folder to it, and
// the file in it, belong to the user running the program or to root and no
// one else may change them; a folder others may write counts only where it
// is sticky (as /tmp), so that they cannot move what lies below it. And
// the folder lies on a local file system that keeps permissions, and where
// that is in a disk image (a loop device), the image is the operator's own
// by the same rule: whoever may change it decides every owner in it. What is
// judged is what is held open, each folder reached from the one below by
// "..", never by names that someone may have changed meanwhile.

#include <sys/types.h>

#include <set>
#include <string>

namespace ondaline::platform {

// Why the folder open at `folder` (an O_PATH descriptor will do), and the
// file open at `file` (-1: none there yet), are not the operator's own:
// "the group station may change /st/Misc", "nobody owns /st/Misc/System",
// "/mnt/share lies on a fuse file system". Empty when they are. Anything
// that cannot be judged is not their own.
std::string whyNotOwn(int folder, int file = -1);

// Why the owners and modes the kernel shows for what is open at `fd` do not
// tell who may change it: it lies on a share or a stick, whose server, mount
// options or nothing at all decide what they show, or in a disk image
// others may change, or on a device served from elsewhere. "/mnt/nas lies
// on a cifs file system"; empty where they are the kernel's own.
std::string whyOwnersUntold(int fd);

// The file systems a way went through whose owners and modes are not the
// kernel's own: why the first is not, and the device of each. Who may
// change what lies there cannot be told; what lies there is the share's own.
struct Shares {
    std::string first;
    std::set<dev_t> devices;
    std::set<dev_t> kept;  // those judged the kernel's own, not judged again

    bool any() const { return !devices.empty(); }
    bool holds(dev_t device) const { return devices.contains(device); }
    // Notes what is open at `fd`, on `device`, where it lies on one.
    void note(int fd, dev_t device);

    bool operator==(const Shares& other) const { return first == other.first && devices == other.devices; }
};

}  // namespace ondaline::platform
