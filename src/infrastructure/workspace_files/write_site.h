// The tags that name the writers of the workspace. A write's tag is appended
// to its session event and is never stored in the database.
#pragma once

#include <cstdint>
#include <string_view>

namespace tovren::r5 {

enum class WriteSite : std::uint8_t {
  W01,         // import commit (statement and contact imports)
  W02,         // account choice (current account)
  W03,         // account label
  W04,         // resolution apply (shared-key conflicts)
  W05,         // instant-sale approve or revoke of one transaction
  W06,         // instant-sale bulk confirmation
  W07,         // contact change confirmation
  W08,         // re-evaluation under a new rule version
  W09,         // frequent-number notice ignore
  W10,         // export record (export receipt)
  Security,    // writes of the security commands
  ImportVoid,  // import void
};

// "WRITE_W01" ... "WRITE_W10", "WRITE_SECURITY", "WRITE_IMPORT_VOID".
constexpr std::string_view write_site_tag(WriteSite site) noexcept {
  switch (site) {
    case WriteSite::W01: return "WRITE_W01";
    case WriteSite::W02: return "WRITE_W02";
    case WriteSite::W03: return "WRITE_W03";
    case WriteSite::W04: return "WRITE_W04";
    case WriteSite::W05: return "WRITE_W05";
    case WriteSite::W06: return "WRITE_W06";
    case WriteSite::W07: return "WRITE_W07";
    case WriteSite::W08: return "WRITE_W08";
    case WriteSite::W09: return "WRITE_W09";
    case WriteSite::W10: return "WRITE_W10";
    case WriteSite::Security: return "WRITE_SECURITY";
    case WriteSite::ImportVoid: return "WRITE_IMPORT_VOID";
  }
  return {};
}

}  // namespace tovren::r5
