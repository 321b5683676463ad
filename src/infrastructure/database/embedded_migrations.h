// The twelve migration texts compiled into the program, byte for byte as they
// stand in migrations/*.sql (comments and line endings included). The arrays
// are generated at build time; nothing changes them at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tovren::database {

struct EmbeddedMigration {
  std::int32_t version;
  const unsigned char* bytes;  // `size` bytes, followed by one NUL
  std::size_t size;
};

// Versions 1 to 12 in order; static for the whole process.
std::span<const EmbeddedMigration> embedded_migrations();

}  // namespace tovren::database
