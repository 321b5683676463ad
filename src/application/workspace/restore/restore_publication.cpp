// The restore plan: anchor preparation, publication and roll-back.
#include "application/workspace/restore/restore_publication.h"

#include <system_error>

#include "base/hex.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/durability/durable_file.h"
#include "infrastructure/workspace_files/directory_sweep.h"
#include "infrastructure/durability/anchor_record.h"
#include "infrastructure/durability/keymeta.h"

namespace tovren::keys {
namespace {

namespace fs = std::filesystem;
using domain::SecurityErrorKind;

// Carries one RestorePlan through a restore: it is prepared, published and, if that fails, rolled
// back. Publication and roll-back work on the paths, record and anchor bytes that preparation
// stored in the plan, so preparation must come first. Two flags steer the ending: `committed`
// means that a dropped plan must keep both scratch folders, and `settled` that the destructor has
// nothing left to do. Failures come out as Internal, so a caller learns from `committed`, not from
// the error, how far the publication got.
app::SecurityCommandError internal() { return app::SecurityCommandError{SecurityErrorKind::Internal, std::nullopt}; }

void append_notices(durability::NoticeList& into, const durability::NoticeList& from) {
  for (const auto& notice : from) durability::push_notice_once(into, notice.code, notice.level);
}

// The anchor file already in the restored anchor folder, kept for the
// roll-back (none when absent).
std::expected<void, app::SecurityCommandError> read_previous_anchor(platform::FileSystem& files, RestorePlan& plan) {
  // This runs once in preparation and again in publication, so an anchor that has vanished in
  // between must not leave its old bytes behind.
  plan.previous_anchor.reset();
  auto present = database::inspect_workspace_entry(plan.anchor_dir, plan.anchor_path, false, true);
  if (!present) return std::unexpected(internal());
  if (*present) {
    // Asking for one byte more than the limit exposes an oversized file: 65536 bytes pass, while
    // 65537 are refused instead of being taken for a complete anchor.
    auto bytes = files.read_file(plan.anchor_path, kMaxAnchorFileBytes + 1);
    if (!bytes || bytes->size() > kMaxAnchorFileBytes) return std::unexpected(internal());
    plan.previous_anchor = std::move(*bytes);
  }
  return {};
}

}  // namespace

// The pointer and the flags are plain copies, so without the change to `other.settled` both
// destructors would apply the drop rule, and the source's could remove a folder the new plan still
// needs.
RestorePlan::RestorePlan(RestorePlan&& other) noexcept
    : staged(std::move(other.staged)),
      workspace_dir(std::move(other.workspace_dir)),
      anchor_dir(std::move(other.anchor_dir)),
      anchor_path(std::move(other.anchor_path)),
      previous_anchor(std::move(other.previous_anchor)),
      publication(std::move(other.publication)),
      fs(other.fs),
      environment(std::move(other.environment)),
      committed(other.committed),
      settled(other.settled) {
  other.settled = true;  // the moved-from plan owns nothing
}

// The destructor body runs before the members are destroyed, so keep() reaches the staging and
// preserve folders before their owners go.
RestorePlan::~RestorePlan() { settle_dropped_plan(*this); }

std::expected<RestorePlan, app::SecurityCommandError> prepare_restore_plan(
    platform::FileSystem& files, const platform::EnvironmentReader& environment, StagedRestore staged,
    std::span<const std::uint8_t, 32> data_key, const fs::path& workspace_dir, durability::NoticeList& notices) {
  const durability::KeyMeta& meta = staged.keymeta;
  durability::AnchorState state;
  state.committed = staged.committed;
  state.keymeta_generation = meta.keymeta_generation;
  state.keymeta_digest = durability::encode_keymeta(meta);
  const durability::AnchorKey key{data_key, meta.workspace_id, meta.cipher_salt};
  // Sealing comes before any folder is made or record written, so a failure here leaves nothing to
  // undo.
  auto sealed = durability::seal_anchor(key, state);
  if (!sealed) return std::unexpected(internal());

  auto record = r5::prepare_anchor_dir(files, environment, meta.workspace_id);
  if (!record) return std::unexpected(internal());
  auto restored = r5::restored_file_name(record->anchor_dir, workspace_dir);
  if (!restored) return std::unexpected(internal());
  auto restored_present = database::inspect_workspace_entry(record->anchor_dir, *restored, true, true);
  if (!restored_present) return std::unexpected(internal());

  // The intent is on disk before the restored anchor folder can exist: the
  // stash folder's name reaches the workspace folder, then the planned record.
  r5::PublicationRecord planned;
  planned.workspace_id = meta.workspace_id;
  // A folder that was already there is marked as not made by this plan, which stops
  // settle_dropped_plan from removing it.
  planned.made_restored_dir = !*restored_present;
  const std::string staging_name = staged.staging.path().filename().string();
  // The rest of the staging folder's name after the prefix is its id in lower-case hex; the record
  // stores the decoded bytes.
  if (!hex_decode_lower_exact(std::string_view(staging_name).substr(r5::kBackupTempPrefix.size()),
                              planned.staging_id)) {
    return std::unexpected(internal());
  }
  if (!durability::flush_directory(files, workspace_dir, notices) ||
      !durability::write_file_durably(files, staged.preserve.path() / r5::kPublicationRecordName,
                                      r5::encode_publication_record(planned), notices)) {
    return std::unexpected(internal());
  }

  RestorePlan plan;
  plan.staged = std::move(staged);
  plan.workspace_dir = workspace_dir;
  plan.anchor_dir = *restored;
  plan.anchor_path = durability::anchor_file_path(plan.anchor_dir, meta.workspace_id);
  // The record and `fs` must be in the plan before the folder is created: settle_dropped_plan
  // reads both and would otherwise return without removing it.
  plan.publication.record = std::move(planned);
  plan.fs = &files;
  plan.environment = environment;
  // From here on dropping the plan removes the folder it made.
  if (!r5::create_restored_dir(files, *record, workspace_dir)) return std::unexpected(internal());
  append_notices(notices, record->notices);

  // Leftover temporaries go before the listing below, which would refuse them as unknown entries.
  if (!r5::remove_durable_temporaries(files, plan.anchor_dir, notices)) return std::unexpected(internal());
  std::error_code ec;
  for (fs::directory_iterator it(plan.anchor_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path() == plan.anchor_path || r5::is_checkpoint_file_name(it->path())) continue;
    return std::unexpected(internal());
  }
  // A listing error ends the loop just as the last entry does, so only this test tells a fully
  // checked folder from a partly read one.
  if (ec) return std::unexpected(internal());
  if (auto read = read_previous_anchor(files, plan); !read) return std::unexpected(read.error());

  plan.publication.prepared_dir = plan.staged.staging.path();
  plan.publication.stash_dir = plan.staged.preserve.path();
  plan.publication.workspace_dir = workspace_dir;
  plan.publication.anchor_path = plan.anchor_path;
  plan.publication.anchor_bytes = std::move(*sealed);
  // Returning moves the plan into the result, which marks this local as settled; its destructor
  // then leaves the new folder alone.
  return plan;
}

std::expected<void, app::SecurityCommandError> publish_restore_plan(platform::FileSystem& files, RestorePlan& plan,
                                                                    durability::NoticeList& notices) {
  // The live session may have written its anchor since the plan was made:
  // the roll-back must put back the bytes as they are now.
  if (auto read = read_previous_anchor(files, plan); !read) return std::unexpected(read.error());
  plan.publication.record.previous_anchor = plan.previous_anchor;
  auto published = r5::publish_restored_file_set(files, plan.publication, notices);
  // Copied before the result is looked at, because a publication can fail after the flag was set,
  // and the plan must then be treated as committed.
  plan.committed = plan.publication.stashed_flag;
  if (!published) return std::unexpected(internal());
  // The restored set is whole and on disk: a stop from here on leaves it.
  const fs::path stash = plan.staged.preserve.path();
  // A failure here is reported although the restored set is already in place; `committed` is true
  // by then, so a roll-back puts the previous files back.
  if (!r5::remove_file_durably(files, stash, stash / r5::kPublicationRecordName, notices)) {
    return std::unexpected(internal());
  }
  return {};
}

std::expected<void, app::SecurityCommandError> roll_back_restore_plan(platform::FileSystem& files, RestorePlan& plan,
                                                                      durability::NoticeList& notices) {
  r5::PublicationRecord record = plan.publication.record;
  // Without a commit the roll-back works from a record in the planned stage, whatever stage the
  // plan's own record holds. The change is made on a copy.
  if (!plan.committed) record.stage = r5::PublicationRecord::Stage::kPlanned;
  const fs::path stash = plan.staged.preserve.path();
  const fs::path record_path = stash / r5::kPublicationRecordName;
  // A default-constructed result counts as success, so an uncommitted plan skips the record write
  // and still enters the roll-back below.
  std::expected<void, durability::R5Error> rolled;
  if (plan.committed) {
    // A stop during the roll-back is finished by the next start.
    rolled = durability::write_file_durably(files, record_path, r5::encode_publication_record(record), notices);
  }
  if (rolled) {
    rolled = r5::roll_back_publication(files, plan.environment, plan.workspace_dir, stash, plan.staged.staging.path(),
                                       record, notices);
  }
  if (rolled) {
    // Once the previous state is back its record goes, before anything can
    // open the workspace and write.
    auto present = database::inspect_workspace_entry(stash, record_path, false, true);
    if (!present) {
      rolled = std::unexpected(present.error());
    } else if (*present) {
      // A record that is already absent is no failure; a plan that was never committed takes this
      // same path.
      rolled = r5::remove_file_durably(files, stash, record_path, notices);
    }
  }
  if (!rolled) {
    // Both folders must outlive the plan, since the next start needs them to finish the work.
    // Setting `settled` then keeps the destructor from removing the restored anchor folder.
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
  // Set before the work, so that a second call returns at once.
  plan.settled = true;
  if (plan.committed) {
    plan.staged.staging.keep();
    plan.staged.preserve.keep();
    return;
  }
  if (!plan.publication.record.made_restored_dir || plan.fs == nullptr) return;
  // These notices are discarded: a destructor has no caller to hand them to.
  durability::NoticeList notices;
  if (!r5::remove_restored_dir(*plan.fs, plan.anchor_dir.parent_path(), plan.anchor_dir, notices)) {
    plan.staged.preserve.keep();  // its planned record makes the next start remove the folder
  }
}

}  // namespace tovren::keys
