/*
 * Gives each OwnUsers object its own passwd and group files under the run folder: the machine's
 * contents as first read, with the test's lines appended. Those files are bind-mounted over
 * /etc/passwd and /etc/group in a private mount namespace. run() forks a child that enters the
 * namespace, runs the body and writes the body's string into a pipe. The parent reads until end of
 * file, then reaps the child and turns a failed setup or a nonzero status into a message.
 * setGroups rewrites the same group file in place, so a child that has already mounted it sees the
 * new lines.
 */
#include "support/own_users.h"

#include "support/run_folder.h"

#include <fcntl.h>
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
    // Any path other than "/etc/passwd" gets the group text.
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
    // The shared counter makes each file name unique across objects and threads: the first object
    // gets own-users-1-passwd and own-users-2-group.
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
    // unshare gives the caller a copy of the mounts, and making "/" recursively private keeps the
    // bind mounts out of the machine's namespace; each step runs only if the one before it
    // succeeded.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(passwdFile_.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(groupFile_.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
}

std::string OwnUsers::run(const std::function<std::string()>& body) const
{
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return "no pipe to the child";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // The body runs only once the mounts are in place; otherwise the child reports why it
        // could not run.
        const std::string said = seeHere() ? body() : "the child could not see the test's own users";
        const bool told = ::write(pipe[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(told ? 0 : 1);
    }
    ::close(pipe[1]);
    std::string said;
    char buffer[4096];
    // When fork failed nothing is read. Otherwise the loop ends at end of file, which comes only
    // after the child exits, because the parent closed its own write end just before.
    for (ssize_t got; child > 0 && (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) said.append(buffer, got);
    ::close(pipe[0]);
    int status = -1;
    // A failed fork and a failed wait both report that the child did not run.
    if (child <= 0 || ::waitpid(child, &status, 0) != child) return "the child did not run";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended with status " + std::to_string(status);
    return said;
}

}  // namespace ondaline::test
