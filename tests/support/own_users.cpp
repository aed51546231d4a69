#include "support/own_users.h"

#include "support/run_folder.h"

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <sched.h>

namespace ondaline::test {

namespace {

std::string contentsOf(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Written in place: the file mounted is this very file, whose changes a
// look-up sees at once.
void writeInPlace(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

// The machine's own, as the process first saw them: a thread that sees a
// test's own users sees them in their place.
const std::string& machineFile(const std::string& path)
{
    static const std::string passwd = contentsOf("/etc/passwd");
    static const std::string group = contentsOf("/etc/group");
    return path == "/etc/passwd" ? passwd : group;
}

// Each one's files apart: several may be about at once.
std::string fileOfItsOwn(const std::string& name)
{
    static std::atomic<int> made = 0;
    return runFile("own-users-" + std::to_string(++made) + "-" + name);
}

}  // namespace

OwnUsers::OwnUsers(const std::string& passwd, const std::string& group)
    : passwdFile_(fileOfItsOwn("passwd")), groupFile_(fileOfItsOwn("group"))
{
    writeInPlace(passwdFile_, machineFile("/etc/passwd") + passwd);
    setGroups(group);
}

void OwnUsers::setGroups(const std::string& group) const
{
    writeInPlace(groupFile_, machineFile("/etc/group") + group);
}

bool OwnUsers::seeHere() const
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(passwdFile_.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(groupFile_.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
}

bool OwnUsers::run(const std::function<bool()>& body) const
{
    const pid_t child = ::fork();
    if (child == 0) ::_exit(seeHere() && body() ? 0 : 1);
    int status = -1;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace ondaline::test
