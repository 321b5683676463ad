// Memory for one large working block, such as the tens of megabytes a
// password's key derivation fills and reads in an order that depends on the
// data: mapped on its own and offered to the kernel for huge pages, so that
// it faults in a few dozen times instead of once per 4 KiB page and the
// derivation's random reads miss the address cache far less. Where the
// system keeps huge pages off, the block is an ordinary mapping.
//
// The functions have the shapes of libargon2's allocation callbacks. The
// block comes zeroed; its user clears it before giving it back (libargon2
// does), since the pages go back to the system unwiped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovren::platform {

// 0 with `*memory` at a block of at least `bytes`; -1 when it cannot be
// mapped (`*memory` untouched).
int map_large_block(std::uint8_t** memory, std::size_t bytes);

// Unmaps a block of `bytes` from map_large_block; null is ignored.
void unmap_large_block(std::uint8_t* memory, std::size_t bytes);

}  // namespace tovren::platform
