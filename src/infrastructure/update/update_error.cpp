// Update error codes and the fragment table that classifies updater errors.
#include "infrastructure/update/update_error.h"

#include <array>
#include <utility>

namespace tovren::update {
namespace {

// Turns updater errors into codes and texts. classify_update_error looks at the diagnostic form of
// the outermost error first, then follows the cause pointers and matches each lowered display text
// against kRows; if nothing matches, the during_download flag decides. The texts here are indexed
// by the enum's numeric value, so their order must follow UpdateErrorCode.
constexpr std::array<std::string_view, 7> kCodeTexts = {"OFFLINE", "SERVER",  "SIGNATURE", "DOWNLOAD",
                                                        "BUSY",    "INSTALL", "UNKNOWN"};

struct FragmentRow {
  // Rows with fewer than eight fragments end in empty views. Fragments must be lower case, because
  // they are searched in lowered text.
  std::array<std::string_view, 8> fragments;
  UpdateErrorCode code;
};

// Tested in this order for every link; the first row that matches decides.
constexpr std::array<FragmentRow, 3> kRows = {{
    {{"signature", "minisign", "base64", "pubkey"}, UpdateErrorCode::Signature},
    {{"timed out", "timeout", "dns", "(connect)", "connect error", "connection refused", "connection error",
      "error trying to connect"},
     UpdateErrorCode::Offline},
    {{"status code", "status:", "manifest", "json"}, UpdateErrorCode::Server},
}};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with_at_least(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string_view update_error_code_text(UpdateErrorCode code) noexcept {
  const auto index = static_cast<std::size_t>(code);
  return index < kCodeTexts.size() ? kCodeTexts[index] : std::string_view{};
}

std::string UpdaterError::diagnostic() const { return kind + "(\"" + display + "\")"; }

UpdaterError UpdaterError::wrap(std::string kind, std::string display, UpdaterError cause) {
  // The cause becomes shared and const, so copies of an error share the rest of the chain.
  return UpdaterError{std::move(kind), std::move(display), std::make_shared<const UpdaterError>(std::move(cause))};
}

UpdateErrorCode classify_update_error(const UpdaterError& error, bool during_download) {
  const std::string diagnostic = error.diagnostic();
  // Case-sensitive, and only for the outermost error; the kinds of deeper causes are not looked
  // at.
  if (starts_with_at_least(diagnostic, "Minisign") || starts_with_at_least(diagnostic, "Signature") ||
      starts_with_at_least(diagnostic, "Base64")) {
    return UpdateErrorCode::Signature;
  }
  for (const UpdaterError* link = &error; link != nullptr; link = link->cause.get()) {
    const std::string text = ascii_lower(link->display);
    // Within one link the row order decides: "Timeout reading manifest" holds fragments of two
    // rows and gives Offline, not Server.
    for (const FragmentRow& row : kRows) {
      for (std::string_view fragment : row.fragments) {
        // An empty fragment would be found in every text, so the padding has to be skipped.
        if (!fragment.empty() && text.find(fragment) != std::string::npos) return row.code;
      }
    }
  }
  return during_download ? UpdateErrorCode::Download : UpdateErrorCode::Server;
}

}  // namespace tovren::update
