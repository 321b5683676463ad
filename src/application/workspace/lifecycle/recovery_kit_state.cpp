// The pending recovery kit's state and its confirmation row.
#include "application/workspace/lifecycle/recovery_kit_state.h"

#include <optional>
#include <utility>
#include <vector>

#include "app/session_events.h"
#include "app/workspace_lease.h"
#include "infrastructure/database/authorizer.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/durability/keymeta_file.h"
#include "application/workspace/lifecycle/lifecycle_support.h"
#include "application/workspace/lifecycle/password_rekey.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "infrastructure/workspace_files/directory_sweep.h"

namespace tovren::keys {
namespace {

using domain::SecurityErrorKind;
namespace fs = std::filesystem;

// Accepts both letter cases; -1 lies outside the digit range 0 to 15, so a caller can test for a
// negative value.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Decodes `text` (an even number of hex digits) into `out`, which must have
// room for exactly half of it.
bool decode_hex(std::string_view text, std::span<std::uint8_t> out) noexcept {
  // The exact size match keeps the loop inside both buffers: 32 digits need a 16-byte output, and
  // 31 or 34 digits are refused before anything is written.
  if (text.size() % 2 != 0 || text.size() / 2 != out.size()) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The first digit is the high half: "3a" gives 3 * 16 + 10 = 58. A bad digit further on leaves
    // the earlier bytes written, so callers must discard the output on failure.
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

// The key metadata a kit text carries, or nothing when the text is not a
// well-formed kit. The digest field is decoded into a wiped buffer and
// dropped.
std::optional<durability::KeyMeta> parse_kit_keymeta(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  constexpr std::string_view kPrefix = "TVKIT1:";
  if (text.size() < kPrefix.size() || text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  std::array<std::string_view, 3> fields;
  std::size_t count = 0;
  while (true) {
    const std::size_t colon = text.find(':');
    // Tested before the store, so a fourth field ends the parse instead of writing past the array.
    // "a:b:c" fills three fields; "a:b:c:d" is refused here, and "a:b" by the count check after
    // the loop.
    if (count == fields.size()) return std::nullopt;
    // Without a further colon, find returns npos and substr takes the rest of the text as the last
    // field.
    fields[count++] = text.substr(0, colon);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (count != 3) return std::nullopt;
  std::array<std::uint8_t, 16> id{};
  if (fields[0].size() != 32 || !decode_hex(fields[0], id)) return std::nullopt;
  SecretBuffer<32> digest;
  {
    std::array<std::uint8_t, 32> decoded{};
    const bool ok = fields[1].size() == 64 && decode_hex(fields[1], decoded) && digest.assign(decoded);
    // The wipe comes before the test of `ok`, so a digest that is malformed halfway leaves no
    // decoded bytes behind either.
    secure_wipe(std::span<std::uint8_t>(decoded));
    if (!ok) return std::nullopt;
  }
  // The limit is applied before the vector is allocated, so the length of the text cannot force a
  // large allocation.
  if (fields[2].size() % 2 != 0 || fields[2].size() / 2 > durability::kKeymetaMaxFileSize) return std::nullopt;
  std::vector<std::uint8_t> image(fields[2].size() / 2);
  if (!decode_hex(fields[2], image)) return std::nullopt;
  auto meta = durability::parse_keymeta(image);
  // The id appears twice in a kit, as the first field and inside the image. Both must agree, or
  // the kit counts as malformed.
  if (!meta || meta->workspace_id != id) return std::nullopt;
  return *meta;
}

app::SecurityCommandError keymeta_load_error(const durability::KeymetaLoadError& error) {
  switch (error.kind) {
    case durability::KeymetaLoadRefusal::kWorkspaceUnsupported:
      return security_error(SecurityErrorKind::WorkspaceUnsupported);
    case durability::KeymetaLoadRefusal::kWorkspaceUnreadable:
      return security_error(SecurityErrorKind::WorkspaceUnreadable);
    case durability::KeymetaLoadRefusal::kKeymeta:
      return security_error(durability::security_error_from_code(durability::r5_error_code(error.code)));
    // Breaks out to the final return, which also covers a value outside the enumeration.
    case durability::KeymetaLoadRefusal::kInternal:
      break;
  }
  return security_error(SecurityErrorKind::Internal);
}

// The checks of check_session_readable under the connection lock.
std::expected<void, durability::R5Error> readable_under_lock(durability::WorkspaceConnection& record) {
  using durability::R5Error;
  if (auto mode = database::set_workspace_authorizer(record, database::AuthorizerMode::Open); !mode) return mode;
  if (auto verified = database::verify_workspace_connection(record); !verified) return verified;
  const fs::path path = database::WorkspaceFileSet::database_in(record.workspace_dir);
  if (auto set = database::check_workspace_file_set(record.workspace_dir, path, true); !set) return set;
  auto journal = r5::journal_present(record.workspace_dir, path);
  if (!journal) return std::unexpected(journal.error());
  // A non-zero answer means a journal lies beside the database, and the check stops before a
  // second connection is opened.
  if (*journal != 0) return std::unexpected(R5Error::WorkspaceUnsupportedSidecar);
  const database::TxnRow committed{record.anchor_state.committed.seq, record.anchor_state.committed.nonce};
  // The session's own connection has already been verified; this one tests that the files on disk
  // can be opened again with the data key at the committed sequence and nonce. Opening it is the
  // whole test, so it is closed at once.
  auto second = database::open_snapshot_connection(
      record.workspace_dir, std::span<const std::uint8_t, 32>(record.data_key.data(), 32), committed);
  if (!second) return std::unexpected(second.error());
  second->close();
  // Reached on success alone. The earlier returns skip it, and check_session_readable answers them
  // by retiring the record.
  return database::set_workspace_authorizer(record, database::AuthorizerMode::Locked);
}

}  // namespace

std::expected<void, app::SecurityCommandError> check_session_readable(const app::SessionTicket& ticket) {
  auto lease = app::take_workspace_lease(ticket, app::kLeaseModeRead);
  if (!lease) return std::unexpected(refusal_error(lease.error().refusal));
  std::optional<app::SecurityCommandError> failure;
  {
    const auto& cell = lease->workspace()->connection;
    auto guard = cell ? cell->lock() : std::nullopt;
    if (!guard) {
      failure = security_error(SecurityErrorKind::Internal);
    } else if (auto readable = readable_under_lock(**guard); !readable) {
      (**guard).retired = true;
      failure = security_error(SecurityErrorKind::Internal);
    }
  }
  // The lease is checked again after the disk work, because the session may have changed meanwhile
  // and the result would then describe an outdated one. A failure already found keeps its own
  // error.
  if (!failure && !app::check_workspace_lease(lease->controller(), lease->epoch())) {
    failure = security_error(SecurityErrorKind::Busy);
  }
  app::release_workspace_lease(std::move(*lease));
  if (failure) return std::unexpected(*failure);
  return {};
}

std::expected<void, app::SecurityCommandError> load_recovery_kit_state(app::SecurityBackend& backend) {
  if (!backend.pending_kit) return std::unexpected(security_error(SecurityErrorKind::Busy));
  auto kit_meta = parse_kit_keymeta(backend.pending_kit->kit_text());
  if (!kit_meta) return std::unexpected(security_error(SecurityErrorKind::Internal));
  const fs::path& path = backend.database_path();
  // The name is tested apart from the folder to give distinct errors: "data/other.db" is
  // Unsupported, while a bare "workspace.db" has the right name but no folder and is Unreadable.
  if (path.filename() != database::WorkspaceFileSet::kDatabase) {
    return std::unexpected(security_error(SecurityErrorKind::WorkspaceUnsupported));
  }
  if (!is_workspace_database_path(path)) return std::unexpected(security_error(SecurityErrorKind::WorkspaceUnreadable));
  auto disk = durability::read_keymeta(path.parent_path(), workspace_inspector());
  if (!disk) {
    return std::unexpected(security_error(durability::security_error_from_code(durability::r5_error_code(disk.error()))));
  }
  // The pending kit must describe the metadata now on disk. A kit from before a later re-key no
  // longer matches and is refused, so it cannot be confirmed.
  if (!durability::keymeta_equal(*disk, *kit_meta)) return std::unexpected(security_error(SecurityErrorKind::Busy));
  auto ticket = backend.controller()->capture();
  if (!ticket) return std::unexpected(refusal_error(ticket.error()));
  return check_session_readable(*ticket);
}

void record_security_write(app::SessionController& controller, std::uint64_t epoch, std::uint8_t outcome,
                           std::vector<std::string> codes) {
  // An unknown outcome is also counted at the admission gate, provided a workspace is open. Values
  // other than unknown and committed are folded into "not committed", so the event carries one of
  // three outcomes.
  if (outcome == app::kEventOutcomeUnknown) {
    if (auto workspace = controller.open_workspace(); workspace && workspace->admission) {
      workspace->admission->add_unknown_write();
    }
  } else if (outcome != app::kEventOutcomeCommitted) {
    outcome = app::kEventOutcomeNotCommitted;
  }
  // The site tag is appended after the caller's codes, whose order is kept.
  codes.emplace_back(r5::write_site_tag(r5::WriteSite::Security));
  app::record_session_event(controller, epoch, outcome, std::move(codes));
}

std::expected<void, app::SecurityCommandError> confirm_recovery_kit(app::SecurityBackend& backend) {
  const auto& controller = backend.controller();
  if (auto first = controller->capture(); !first) return std::unexpected(refusal_error(first.error()));
  // Covers the kit, the metadata on disk and the readability of the session. Its read lease is
  // released before it returns, so this thread holds none when it asks for the write lease below.
  if (auto state = load_recovery_kit_state(backend); !state) return state;
  auto confirmation = durability::load_keymeta_for_database(backend.database_path(), workspace_inspector());
  if (!confirmation) return std::unexpected(keymeta_load_error(confirmation.error()));
  // A fresh ticket is captured after the disk checks, so the write lease is requested against the
  // session as it is now.
  auto ticket = controller->capture();
  if (!ticket) return std::unexpected(refusal_error(ticket.error()));
  auto lease = app::take_write_lease_after_readers(*ticket);
  if (!lease) return std::unexpected(refusal_error(lease.error().refusal));

  // The write discipline records the write's session event (outcome, codes
  // and the WRITE_SECURITY tag) and counts an outcome in doubt itself.
  auto admission = admission_over_lease(*lease);
  const std::string& value = *confirmation;
  auto outcome = r5::r5_write_transaction(
      *admission, r5::WriteSite::Security, [&](sqlite::Connection& connection) -> std::expected<bool, bool> {
        // The upsert keeps one row per key: confirming again after a re-key replaces the stored
        // value instead of failing on the duplicate.
        auto upsert = connection.prepare(
            "INSERT INTO app_metadata(key,value) VALUES (?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
        // The tests short-circuit, so the statement is stepped only once both values are bound. A
        // failure returns the error branch to the write transaction.
        if (!upsert || !upsert->bind_text(1, kKitConfirmedKey) || !upsert->bind_text(2, value) || !upsert->step()) {
          return std::unexpected(false);
        }
        return true;
      });
  app::release_workspace_lease(std::move(*lease));
  // The pending kit is dropped on a proven commit alone. After a failure or an unknown outcome it
  // stays in the backend, so the confirmation can be tried again.
  if (outcome.committed()) {
    backend.pending_kit.reset();
    backend.recovery_kit_confirmed = true;
    return {};
  }
  // Busy tells the caller that nothing was written. An outcome in doubt is therefore excluded
  // first and ends as Internal, even if its code is the busy one.
  if (!outcome.unknown() && outcome.code == durability::R5Error::R5WriteBusy) {
    return std::unexpected(security_error(SecurityErrorKind::Busy));
  }
  return std::unexpected(security_error(SecurityErrorKind::Internal));
}

}  // namespace tovren::keys
