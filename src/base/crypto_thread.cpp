/*
 * Hands the calling thread's cleanup straight to OpenSSL's own per-thread teardown.
 */
#include "base/crypto_thread.h"

#include <openssl/crypto.h>

namespace tovren {

void release_thread_crypto_state() noexcept { OPENSSL_thread_stop(); }

}  // namespace tovren
