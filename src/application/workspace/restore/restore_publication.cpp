// The restore plan: anchor preparation, publication and roll-back.
#include "application/workspace/restore/restore_publication.h"

#include <system_error>

#include "app/session_admission.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/durability/anchor_record.h"
#include "infrastructure/durability/keymeta.h"

namespace tovren::keys {
namespace {

namespace fs = std::filesystem;
using domain::SecurityErrorKind;

app::SecurityCommandError internal() { return app::SecurityCommandError{SecurityErrorKind::Internal, std::nullopt}; }

void append_notices(durability::NoticeList& into, const durability::NoticeList& from) {
  for (const auto& notice : from) durability::push_notice_once(into, notice.code, notice.level);
}

// The anchor file already in the restored anchor folder, kept for the
// roll-back (none when absent).
std::expected<void, app::SecurityCommandError> read_previous_anchor(platform::FileSystem& files, RestorePlan& plan) {
  plan.previous_anchor.reset();
  auto present = database::inspect_workspace_entry(plan.anchor_dir, plan.anchor_path, false, true);
  if (!present) return std::unexpected(internal());
  if (*present) {
    auto bytes = files.read_file(plan.anchor_path, kMaxAnchorFileBytes + 1);
    if (!bytes || bytes->size() > kMaxAnchorFileBytes) return std::unexpected(internal());
    plan.previous_anchor = std::move(*bytes);
  }
  return {};
}

}  // namespace

std::expected<RestorePlan, app::SecurityCommandError> prepare_restore_plan(
    platform::FileSystem& files, const platform::EnvironmentReader& environment, StagedRestore staged,
    std::span<const std::uint8_t, 32> data_key, const fs::path& workspace_dir, durability::NoticeList& notices) {
  const durability::KeyMeta& meta = staged.keymeta;
  durability::AnchorState state;
  state.committed = staged.committed;
  state.keymeta_generation = meta.keymeta_generation;
  state.keymeta_digest = durability::encode_keymeta(meta);
  const durability::AnchorKey key{data_key, meta.workspace_id, meta.cipher_salt};
  auto sealed = durability::seal_anchor(key, state);
  if (!sealed) return std::unexpected(internal());

  auto record = r5::prepare_anchor_dir(files, environment, meta.workspace_id);
  if (!record) return std::unexpected(internal());
  if (!r5::create_restored_dir(files, *record, workspace_dir)) return std::unexpected(internal());
  append_notices(notices, record->notices);

  RestorePlan plan{std::move(staged), workspace_dir, record->anchor_dir, {}, std::nullopt, {}, false, false};
  plan.anchor_path = durability::anchor_file_path(plan.anchor_dir, meta.workspace_id);
  std::error_code ec;
  for (fs::directory_iterator it(plan.anchor_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path() == plan.anchor_path || r5::is_checkpoint_file_name(it->path())) continue;
    return std::unexpected(internal());
  }
  if (ec) return std::unexpected(internal());
  if (auto read = read_previous_anchor(files, plan); !read) return std::unexpected(read.error());

  plan.publication.prepared_dir = plan.staged.staging.path();
  plan.publication.stash_dir = plan.staged.preserve.path();
  plan.publication.workspace_dir = workspace_dir;
  plan.publication.anchor_path = plan.anchor_path;
  plan.publication.anchor_bytes = std::move(*sealed);
  return plan;
}

std::expected<void, app::SecurityCommandError> publish_restore_plan(platform::FileSystem& files, RestorePlan& plan,
                                                                    durability::NoticeList& notices) {
  // The live session may have written its anchor since the plan was made:
  // the roll-back must put back the bytes as they are now.
  if (auto read = read_previous_anchor(files, plan); !read) return std::unexpected(read.error());
  auto published = r5::publish_restored_file_set(files, plan.publication, notices);
  plan.committed = plan.publication.stashed_flag;
  if (!published) return std::unexpected(internal());
  return {};
}

std::expected<void, app::SecurityCommandError> roll_back_restore_plan(platform::FileSystem& files, RestorePlan& plan,
                                                                      durability::NoticeList& notices) {
  if (!plan.committed) {
    plan.settled = true;
    return {};
  }
  app::RestoreFileGuard guard;
  guard.files_moved = true;
  guard.workspace_dir = plan.workspace_dir;
  guard.preserved_names = plan.publication.stashed;
  guard.preserved_dir = plan.staged.preserve.path();
  guard.rollback_dir = plan.staged.staging.path();
  guard.anchor_path = plan.anchor_path;
  guard.saved_anchor = plan.previous_anchor;
  auto rolled = app::roll_back_restore_files(guard, notices, files);
  if (!rolled && rolled.error() == app::RestoreFilesError::RollBackIncomplete) {
    plan.staged.staging.keep();
    plan.staged.preserve.keep();
    plan.settled = true;
    return std::unexpected(internal());
  }
  plan.settled = true;
  return {};
}

void settle_dropped_plan(RestorePlan& plan) noexcept {
  if (plan.settled) return;
  if (plan.committed) {
    plan.staged.staging.keep();
    plan.staged.preserve.keep();
  }
  plan.settled = true;
}

}  // namespace tovren::keys
