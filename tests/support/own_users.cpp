#include "support/own_users.h"

#include "support/run_folder.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>

namespace ondaline::test {

namespace {

// The machine's own, as the process first saw them: a thread that sees a
// test's own users sees those in their place.
const std::string& machineFile(const char* path)
{
    static const auto read = [](const char* name) {
        std::ifstream in(name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    static const std::string passwd = read("/etc/passwd"), group = read("/etc/group");
    return std::string_view(path) == "/etc/passwd" ? passwd : group;
}

// Written in place: the file mounted is this very one, whose changes a
// look-up sees at once. Each one's files are apart.
std::string written(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::trunc) << text;
    return path;
}

std::string fileOfItsOwn(const std::string& name)
{
    static std::atomic<int> made = 0;
    return runFile("own-users-" + std::to_string(++made) + "-" + name);
}

}  // namespace

OwnUsers::OwnUsers(const std::string& passwd, const std::string& group)
    : passwdFile_(written(fileOfItsOwn("passwd"), machineFile("/etc/passwd") + passwd)),
      groupFile_(fileOfItsOwn("group"))
{
    setGroups(group);
}

void OwnUsers::setGroups(const std::string& group) const { written(groupFile_, machineFile("/etc/group") + group); }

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
