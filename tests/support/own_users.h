#pragma once

// Users and groups of a test's own, which touch nothing of the machine: a
// child process sees the machine's user and group files with the lines of
// the test after them, in a mount namespace of its own. Needs root.

#include <functional>
#include <string>

namespace ondaline::test {

class OwnUsers {
public:
    // `passwd` and `group` hold whole lines, each ending in "\n".
    OwnUsers(const std::string& passwd, const std::string& group);

    // Runs `body` in a child process that sees them: what it returned,
    // which says what went wrong (empty where nothing did), or why it could
    // not run. Changes made meanwhile (setGroups()) are seen at once.
    std::string run(const std::function<std::string()>& body) const;
    // From now on the calling thread alone sees them; whether it does.
    bool seeHere() const;
    // The test's group lines from now on, in place of the first ones.
    void setGroups(const std::string& group) const;

private:
    std::string passwdFile_;
    std::string groupFile_;
};

}  // namespace ondaline::test
