#include "platform/openssl_start.h"

#include <openssl/crypto.h>

namespace ondaline::platform {

bool startOpenSSL()
{
    // The first start decides whether OpenSSL cleans up at exit; this one
    // comes before any call that would start it otherwise.
    static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    return started;
}

}  // namespace ondaline::platform
