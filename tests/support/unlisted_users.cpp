// A user directory that answers look-ups and lists no one, as a large one
// with its enumeration switched off: in a program linked with this, asking
// for the list of users gives none, while each user is still found by
// number or name.

#include <pwd.h>

#include <cerrno>

extern "C" int getpwent_r(struct passwd*, char*, size_t, struct passwd** result)
{
    *result = nullptr;
    return ENOENT;
}

extern "C" struct passwd* getpwent()
{
    errno = ENOENT;
    return nullptr;
}
