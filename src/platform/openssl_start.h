#pragma once

// OpenSSL, started by the program itself before any other use of it, keeps
// what it holds to the very end of the process. Left to start itself, it
// frees all of it in an exit handler, while a thread of ours may still use
// it or be ending: a queue's thread whose owner goes late, or one joined by
// such a thread, which no wait at exit counts.

namespace ondaline::platform {

// Called before each first use of OpenSSL on a path; false when it cannot
// start.
bool startOpenSSL();

}  // namespace ondaline::platform
