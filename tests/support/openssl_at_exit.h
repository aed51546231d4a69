#pragma once

// A thread may still be at work as the process exits (a network queue's,
// its engine torn down late, in a handshake): OpenSSL must serve it to the
// very end, after every exit handler, whichever path used it first.

#include "platform/random_bytes.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace ondaline::test {

// Runs `firstUse`, OpenSSL's first use in this process, and exits: with 0
// where a thread that asks OpenSSL for random bytes after every exit
// handler is served, else with 1 (or a crash).
template <typename FirstUse>
[[noreturn]] void exitWhileAThreadUsesOpenSSL(FirstUse firstUse)
{
    // Exit handlers run last registered first: this one runs after any that
    // the first use may register.
    std::atexit([] {
        bool served = false;
        std::thread([&served] {
            std::array<std::uint8_t, 32> bytes{};
            served = platform::randomBytes(bytes);
        }).join();
        if (!served) std::_Exit(1);
    });
    firstUse();
    std::exit(0);
}

}  // namespace ondaline::test
