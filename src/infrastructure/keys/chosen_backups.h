// The registry of backup packages the user chose in the open dialog: a short
// random handle per package, so that no path travels from the user interface
// back to the backend. The path is kept exactly as the dialog gave it and the
// package is read again from it on every use.
//
// Invariants: at most 64 entries (choosing a 65th empties the registry first);
// handles are 32 lower-case hexadecimal characters and compare as exact text.
// Not thread-safe: the security backend guards it with its lock.
// Header-only, so that the security state that holds it needs no link to the
// restore library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/hex.h"
#include "platform/random.h"

namespace tovren::keys {

inline constexpr std::size_t kChosenBackupsCapacity = 64;
inline constexpr std::size_t kChosenHandleLength = 32;

// A random source for handles (null: the system's).
using HandleRandom = platform::Status (*)(std::span<std::uint8_t>);

class ChosenBackups {
 public:
  ChosenBackups() = default;
  ChosenBackups(ChosenBackups&&) noexcept = default;
  ChosenBackups& operator=(ChosenBackups&&) noexcept = default;
  ChosenBackups(const ChosenBackups&) = delete;
  ChosenBackups& operator=(const ChosenBackups&) = delete;

  // Draws 16 random bytes for a new handle (nullopt when the source fails).
  static std::optional<std::string> draw_handle(HandleRandom fill = nullptr) {
    std::array<std::uint8_t, kChosenHandleLength / 2> bytes{};
    const auto drawn = fill != nullptr ? fill(bytes) : platform::fill_random(bytes);
    if (!drawn) return std::nullopt;
    return hex_lower(bytes);
  }

  // Adds `handle` for `path`. A full registry is emptied first; otherwise a
  // handle already present is refused (false) and nothing changes.
  bool insert(const std::string& handle, std::filesystem::path path) {
    if (entries_.size() >= kChosenBackupsCapacity) {
      entries_.clear();
    } else if (entries_.contains(handle)) {
      return false;
    }
    entries_.emplace(handle, std::move(path));
    return true;
  }

  // The stored path of exactly `handle`, or nullopt.
  std::optional<std::filesystem::path> find(std::string_view handle) const {
    const auto found = entries_.find(handle);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }

  std::size_t size() const noexcept { return entries_.size(); }
  void clear() noexcept { entries_.clear(); }

 private:
  std::map<std::string, std::filesystem::path, std::less<>> entries_;
};

}  // namespace tovren::keys
