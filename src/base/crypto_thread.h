// What the cryptographic library keeps per thread.
#pragma once

namespace tovren {

// Frees what the cryptographic library holds for the calling thread (its
// random generators, its error queue). The library frees it too when the
// thread ends, but a thread that is counted out before it ends, so that the
// process may end after the count, calls this first: otherwise the process
// can end while that state is still held. The library sets it up again if
// the thread uses it afterwards.
void release_thread_crypto_state() noexcept;

}  // namespace tovren
