// What the kill tests of tovren-headless share: their settings from the
// environment, and the watch on the workspace's rollback journal that tells
// when SQLite has synced its header (the commit writes the database's pages
// from then on).
#pragma once

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tovren::e2e {

// A positive integer setting, or the fallback.
inline int env_setting(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const int value = std::atoi(text);
  return value > 0 ? value : fallback;
}

// Whether the journal holds SQLite's magic: its header is synced.
inline bool journal_synced(const std::filesystem::path& journal) {
  static constexpr std::array<unsigned char, 8> kMagic = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  std::ifstream in(journal, std::ios::binary);
  std::array<unsigned char, 8> head{};
  if (!in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()))) return false;
  return head == kMagic;
}

// The journal beside the workspace of the application-data folder `data`.
inline std::filesystem::path workspace_journal(const std::filesystem::path& data) {
  return data / "Tovren" / "workspace" / "workspace.db-journal";
}

}  // namespace tovren::e2e
