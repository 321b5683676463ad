// The watching VFS of commit_stop.h. Every call is passed to the default VFS
// it wraps; calls on the armed database and its journal are counted, and the
// stop is met right after (or, for the syncs and the deletion, right before)
// the call it names. A power cut is undone on the files by the process
// itself, with plain POSIX calls, just before it kills itself.
#include "commit_stop.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <array>
#include <cstring>
#include <mutex>
#include <random>

namespace tovren::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::array<unsigned char, 8> kSqliteJournalMagic = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

enum class Role : std::uint8_t { kOther, kDatabase, kJournal };

// One write not yet synced: what the bytes it covered held before (only the
// part inside the file as it then was).
struct UnsyncedWrite {
  sqlite3_int64 offset = 0;
  sqlite3_int64 length = 0;
  std::vector<unsigned char> before;
};

struct WatchedFile {
  std::string path;
  std::vector<UnsyncedWrite> unsynced;
  // The size a power cut takes the file back to. It is read again after a successful sync, so
  // growth since then counts as lost unless a kept write reaches further.
  sqlite3_int64 synced_size = 0;
  bool synced_since_created = true;  // its folder entry is durable
  bool exists = false;
};

struct Watch {
  std::mutex mutex;
  bool armed = false;
  std::optional<CommitStop> stop;
  CommitTally own_tally;
  // Points at own_tally unless arm_commit_stop is given another one. The harness gives memory
  // shared with the parent, so the counts outlive the killed child.
  CommitTally* tally = &own_tally;
  WatchedFile database;
  WatchedFile journal;
  bool journal_synced = false;  // the current transaction's journal header is synced
};

Watch& watch() {
  // Not destroyed at exit on purpose of order: a connection closed by a static destructor still
  // finds a live mutex and records here.
  static Watch* instance = new Watch();
  return *instance;
}

// Set once, before the shim is registered, so the shim's calls read it without a lock.
sqlite3_vfs* g_inner = nullptr;

struct ShimFile {
  // Must stay the first member: SQLite hands back a sqlite3_file pointer, which inner_of and
  // role_of cast to ShimFile.
  sqlite3_file base;
  sqlite3_file* inner;
  Role role;
};

sqlite3_file* inner_of(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file)->inner; }
Role role_of(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file)->role; }

// Writes `bytes` at `offset` of `path`, with plain calls (the process dies
// right after).
void put_bytes(const std::string& path, sqlite3_int64 offset, const unsigned char* bytes, std::size_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < length) {
    // pwrite may take fewer bytes than asked, so the loop goes on from where it ended. An error
    // just ends the loop, as the dying process has nobody to report it to.
    const ssize_t n = ::pwrite(fd, bytes + done, length - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
}

void cut_power_on(WatchedFile& file, std::mt19937* keep_some) {
  if (!file.exists) return;
  // A file created but not synced since is removed whole, whatever was written to it, because its
  // folder entry counts as lost.
  if (!file.synced_since_created) {
    // Its name never reached the disk.
    ::unlink(file.path.c_str());
    return;
  }
  sqlite3_int64 size = file.synced_size;
  // Newest first, so that overlapping writes end at the oldest contents: if a page went from A to
  // B to C, undoing the second write gives B and undoing the first gives A.
  for (auto it = file.unsynced.rbegin(); it != file.unsynced.rend(); ++it) {
    // With a generator, the low bit of one draw per write decides whether it survives. A survivor
    // past the synced size raises the final size, or the truncation at the end would cut it off.
    if (keep_some != nullptr && ((*keep_some)() & 1U) != 0) {
      size = std::max(size, it->offset + it->length);
      continue;
    }
    if (!it->before.empty()) put_bytes(file.path, it->offset, it->before.data(), it->before.size());
    // Bytes past the old end had no earlier contents and become zeros. With 8192 bytes synced, a
    // lost 4096-byte write at 8192 and a kept one at 12288, the file ends at 16384 and reads as
    // zeros from 8192 to 12287.
    const sqlite3_int64 past = it->offset + static_cast<sqlite3_int64>(it->before.size());
    if (past < it->offset + it->length) {
      const std::vector<unsigned char> zeros(static_cast<std::size_t>(it->offset + it->length - past), 0);
      put_bytes(file.path, past, zeros.data(), zeros.size());
    }
  }
  if (::truncate(file.path.c_str(), static_cast<off_t>(size)) != 0) return;
}

[[noreturn]] void stop_here(Watch& w) {
  // Callers hold the watch's lock and have checked that a stop is set. The lock is not released:
  // the process ends here, and no other thread may change the records while the files are taken
  // back.
  if (w.stop->power_cut) {
    // One generator serves the journal first and then the database, so the same seed and the same
    // writes leave the same files. Seed 0 passes no generator, and then all unsynced writes are
    // undone.
    std::mt19937 random(w.stop->power_cut_seed);
    std::mt19937* keep_some = w.stop->power_cut_seed != 0 ? &random : nullptr;
    cut_power_on(w.journal, keep_some);
    cut_power_on(w.database, keep_some);
  }
  // Has to be set before the kill: finish() reads it from the shared tally to tell this end from a
  // SIGKILL sent by someone else.
  w.tally->stopped = true;
  ::kill(::getpid(), SIGKILL);
  _exit(99);
}

WatchedFile* watched(Watch& w, Role role) {
  if (role == Role::kDatabase) return &w.database;
  if (role == Role::kJournal) return &w.journal;
  return nullptr;
}

// For a call on the database or its journal: takes the watch's lock into
// `lock` and answers the file's record while a stop is armed.
WatchedFile* lock_watched(sqlite3_file* file, std::unique_lock<std::mutex>& lock) {
  // The role is fixed when the file is opened, so other files skip the lock altogether. For the
  // two watched files the lock stays held until the caller returns, also when no stop is armed and
  // the answer is null.
  if (role_of(file) == Role::kOther) return nullptr;
  Watch& w = watch();
  lock = std::unique_lock<std::mutex>(w.mutex);
  return w.armed ? watched(w, role_of(file)) : nullptr;
}

// One more counted operation; meets a kAfterOperation stop. Under the lock.
void count_operation(Watch& w) {
  // Callers count an operation after it succeeded, so a stop with count 3 leaves three completed
  // operations behind.
  ++w.tally->operations;
  if (w.stop && w.stop->point == CommitPoint::kAfterOperation && w.tally->operations == w.stop->count) stop_here(w);
}

bool in_stop_commit(const Watch& w, CommitPoint point) {
  // `commits` goes up when the journal's header is synced, so during the second commit it is 2.
  // journal_synced limits the match to the time from that sync to the journal's deletion.
  return w.stop && w.stop->point == point && w.journal_synced && w.tally->commits == w.stop->commit;
}

int shim_close(sqlite3_file* file) {
  sqlite3_file* inner = inner_of(file);
  const int rc = inner->pMethods != nullptr ? inner->pMethods->xClose(inner) : SQLITE_OK;
  file->pMethods = nullptr;
  return rc;
}

int shim_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  return inner_of(file)->pMethods->xRead(inner_of(file), out, amount, offset);
}

int shim_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  sqlite3_file* inner = inner_of(file);
  Watch& w = watch();
  std::unique_lock<std::mutex> lock;
  WatchedFile* target = lock_watched(file, lock);
  // The old bytes have to be read before xWrite replaces them. Stops without a power cut leave the
  // files as they are and skip this extra read.
  if (target != nullptr && w.stop && w.stop->power_cut) {
    UnsyncedWrite record;
    record.offset = offset;
    record.length = amount;
    sqlite3_int64 size = 0;
    if (inner->pMethods->xFileSize(inner, &size) == SQLITE_OK && offset < size) {
      // Keeps what lies inside the file: for 4096 bytes at offset 8192 in a file of 10000,
      // `before` gets 1808 bytes and cut_power_on fills the other 2288 with zeros.
      record.before.resize(static_cast<std::size_t>(std::min<sqlite3_int64>(amount, size - offset)));
      (void)inner->pMethods->xRead(inner, record.before.data(), static_cast<int>(record.before.size()), offset);
    }
    // Recorded before the write and kept if it fails, since a failed write may still have changed
    // some of the bytes.
    target->unsynced.push_back(std::move(record));
  }
  const int rc = inner->pMethods->xWrite(inner, data, amount, offset);
  if (target == nullptr || rc != SQLITE_OK) return rc;
  // A database write counts as a page of a commit only once the journal's header is synced. Commit
  // 1 uses pages[0]; commits beyond kMaxCommits are left out so that the array is not overrun.
  if (role_of(file) == Role::kDatabase && w.journal_synced && w.tally->commits >= 1) {
    const int index = w.tally->commits - 1;
    if (index < CommitTally::kMaxCommits) ++w.tally->pages[index];
    if (in_stop_commit(w, CommitPoint::kAfterPageWrite) && index < CommitTally::kMaxCommits &&
        w.tally->pages[index] == w.stop->count) {
      stop_here(w);
    }
  }
  count_operation(w);
  return rc;
}

int shim_truncate(sqlite3_file* file, sqlite3_int64 size) {
  sqlite3_file* inner = inner_of(file);
  Watch& w = watch();
  std::unique_lock<std::mutex> lock;
  WatchedFile* target = lock_watched(file, lock);
  if (target != nullptr && w.stop && w.stop->power_cut) {
    // What the truncation cuts off comes back if it is not synced.
    sqlite3_int64 old_size = 0;
    // A shrinking truncation is recorded as a write over the part it removes: from 12288 to 4096
    // bytes gives offset 4096, length 8192 and all 8192 old bytes. One that grows the file leaves
    // no record.
    if (inner->pMethods->xFileSize(inner, &old_size) == SQLITE_OK && old_size > size) {
      UnsyncedWrite record;
      record.offset = size;
      record.length = old_size - size;
      record.before.resize(static_cast<std::size_t>(old_size - size));
      (void)inner->pMethods->xRead(inner, record.before.data(), static_cast<int>(record.before.size()), size);
      target->unsynced.push_back(std::move(record));
    }
  }
  const int rc = inner->pMethods->xTruncate(inner, size);
  if (target != nullptr && rc == SQLITE_OK) count_operation(w);
  return rc;
}

int shim_sync(sqlite3_file* file, int flags) {
  sqlite3_file* inner = inner_of(file);
  Watch& w = watch();
  std::unique_lock<std::mutex> lock;
  WatchedFile* target = lock_watched(file, lock);
  // Checked before the inner sync, while the commit's pages are still listed as unsynced and a
  // power cut can take them back; the journal is already durable.
  if (target != nullptr && role_of(file) == Role::kDatabase && in_stop_commit(w, CommitPoint::kBeforeDatabaseSync)) {
    stop_here(w);
  }
  const int rc = inner->pMethods->xSync(inner, flags);
  if (target == nullptr || rc != SQLITE_OK) return rc;
  // From here on the current contents are what a power cut falls back to, so the list starts anew
  // and the size is taken again.
  target->unsynced.clear();
  target->synced_since_created = true;
  (void)inner->pMethods->xFileSize(inner, &target->synced_size);
  // SQLite can sync a journal before its header is complete, so the sync alone does not start a
  // commit: the first eight bytes must hold the magic. Further syncs of the same journal are not
  // counted as new commits, because the flag is set by then.
  if (role_of(file) == Role::kJournal && !w.journal_synced) {
    std::array<unsigned char, 8> head{};
    if (inner->pMethods->xRead(inner, head.data(), static_cast<int>(head.size()), 0) == SQLITE_OK &&
        head == kSqliteJournalMagic) {
      w.journal_synced = true;
      ++w.tally->commits;
      if (w.stop && w.stop->point == CommitPoint::kJournalSynced && w.tally->commits == w.stop->commit) stop_here(w);
    }
  }
  count_operation(w);
  return rc;
}

int shim_file_size(sqlite3_file* file, sqlite3_int64* size) {
  return inner_of(file)->pMethods->xFileSize(inner_of(file), size);
}
int shim_lock(sqlite3_file* file, int level) { return inner_of(file)->pMethods->xLock(inner_of(file), level); }
int shim_unlock(sqlite3_file* file, int level) { return inner_of(file)->pMethods->xUnlock(inner_of(file), level); }
int shim_check_reserved(sqlite3_file* file, int* out) {
  return inner_of(file)->pMethods->xCheckReservedLock(inner_of(file), out);
}
int shim_file_control(sqlite3_file* file, int op, void* arg) {
  return inner_of(file)->pMethods->xFileControl(inner_of(file), op, arg);
}
int shim_sector_size(sqlite3_file* file) { return inner_of(file)->pMethods->xSectorSize(inner_of(file)); }
int shim_device_characteristics(sqlite3_file* file) {
  return inner_of(file)->pMethods->xDeviceCharacteristics(inner_of(file));
}
int shim_shm_map(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return inner_of(file)->pMethods->xShmMap(inner_of(file), page, size, extend, out);
}
int shim_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return inner_of(file)->pMethods->xShmLock(inner_of(file), offset, n, flags);
}
void shim_shm_barrier(sqlite3_file* file) { inner_of(file)->pMethods->xShmBarrier(inner_of(file)); }
int shim_shm_unmap(sqlite3_file* file, int remove) {
  return inner_of(file)->pMethods->xShmUnmap(inner_of(file), remove);
}
int shim_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return inner_of(file)->pMethods->xFetch(inner_of(file), offset, amount, out);
}
int shim_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
  return inner_of(file)->pMethods->xUnfetch(inner_of(file), offset, pointer);
}

// Version 3 of the method table, which adds the shared-memory calls and then xFetch and xUnfetch.
// These forward without a check, so the wrapped VFS's files must offer them as well.
const sqlite3_io_methods kShimMethods = {
    3,           shim_close,         shim_read,     shim_write,         shim_truncate,
    shim_sync,   shim_file_size,     shim_lock,     shim_unlock,        shim_check_reserved,
    shim_file_control, shim_sector_size, shim_device_characteristics, shim_shm_map, shim_shm_lock,
    shim_shm_barrier,  shim_shm_unmap,   shim_fetch,                  shim_unfetch,
};

int shim_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* shim = reinterpret_cast<ShimFile*>(file);
  // SQLite allocates szOsFile bytes for a file; register_commit_stop_vfs makes that ShimFile plus
  // the inner file's size, and the inner file lives right behind the shim.
  shim->inner = reinterpret_cast<sqlite3_file*>(shim + 1);
  shim->role = Role::kOther;
  // Null until the inner open succeeds: SQLite calls xClose on a file with methods even after a
  // failed open.
  shim->base.pMethods = nullptr;
  const int rc = g_inner->xOpen(g_inner, name, shim->inner, flags, out_flags);
  if (rc != SQLITE_OK || shim->inner->pMethods == nullptr) return rc;
  shim->base.pMethods = &kShimMethods;
  // SQLite opens temporary files without a name; they work through the shim but keep Role::kOther.
  if (name == nullptr) return rc;
  Watch& w = watch();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (!w.armed) return rc;
  // The names are compared as text. A file opened before arming keeps Role::kOther for its whole
  // life, so the stop has to be armed before the connection is opened.
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && w.database.path == name) {
    shim->role = Role::kDatabase;
    w.database.exists = true;
    // While writes are still unsynced, the current size may include them, so a second open must
    // not take it for the durable one.
    if (w.database.unsynced.empty()) (void)shim->inner->pMethods->xFileSize(shim->inner, &w.database.synced_size);
  } else if ((flags & SQLITE_OPEN_MAIN_JOURNAL) != 0 && w.journal.path == name) {
    shim->role = Role::kJournal;
    sqlite3_int64 size = 0;
    (void)shim->inner->pMethods->xFileSize(shim->inner, &size);
    // An opened journal starts a new record. A freshly created one has size 0, so a power cut
    // before its first sync removes it.
    w.journal.unsynced.clear();
    w.journal.synced_size = size;
    w.journal.synced_since_created = size > 0;  // an existing journal's name is on disk
    w.journal.exists = true;
  }
  return rc;
}

int shim_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  Watch& w = watch();
  std::unique_lock<std::mutex> lock(w.mutex);
  const bool journal = w.armed && name != nullptr && w.journal.path == name;
  // Before the deletion the journal can still roll the commit back; in SQLite's delete mode its
  // removal is what completes the transaction.
  if (journal && in_stop_commit(w, CommitPoint::kBeforeJournalDelete)) stop_here(w);
  const int rc = g_inner->xDelete(g_inner, name, sync_dir);
  if (journal && rc == SQLITE_OK) {
    // Ends the commit: later database writes are not counted as its pages, and the next synced
    // journal header counts as the next commit.
    w.journal_synced = false;
    w.journal.exists = false;
    w.journal.unsynced.clear();
    count_operation(w);
  }
  return rc;
}

sqlite3_vfs g_shim{};

}  // namespace

std::string describe(const CommitStop& stop) {
  std::string text;
  switch (stop.point) {
    case CommitPoint::kJournalSynced: text = "journal synced"; break;
    case CommitPoint::kAfterPageWrite: text = "after page write " + std::to_string(stop.count); break;
    case CommitPoint::kBeforeDatabaseSync: text = "before the database sync"; break;
    case CommitPoint::kBeforeJournalDelete: text = "before the journal's deletion"; break;
    case CommitPoint::kAfterOperation: text = "after file operation " + std::to_string(stop.count); break;
  }
  // An operation stop counts over the whole run and has no commit to name. Others read like "after
  // page write 3 of commit 2, power cut".
  if (stop.point != CommitPoint::kAfterOperation) text += " of commit " + std::to_string(stop.commit);
  if (stop.power_cut) {
    text += stop.power_cut_seed == 0 ? ", power cut" : ", power cut keeping some writes (seed " +
                                                          std::to_string(stop.power_cut_seed) + ")";
  }
  return text;
}

std::vector<CommitStop> stops_inside_commit(const CommitTally& tally, int commit, bool power_cut) {
  std::vector<CommitStop> stops;
  auto add = [&](CommitPoint point, int count) {
    CommitStop stop;
    stop.point = point;
    stop.commit = commit;
    stop.count = count;
    stop.power_cut = power_cut;
    stops.push_back(stop);
  };
  add(CommitPoint::kJournalSynced, 1);
  // The tally should come from a run of the same work, as its page count sets the stops. A commit
  // outside 1 to kMaxCommits has no count and gets no page stops.
  const int pages = commit >= 1 && commit <= CommitTally::kMaxCommits ? tally.pages[commit - 1] : 0;
  // First, middle and last page write: 7 pages give 1, 4 and 7. With 2 pages the list 1, 1, 2
  // loses its duplicate, which std::unique finds because the values ascend; with 0 pages nothing
  // remains.
  std::vector<int> counts = {1, (pages + 1) / 2, pages};
  counts.erase(std::remove_if(counts.begin(), counts.end(), [&](int n) { return n < 1 || n > pages; }), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  for (int n : counts) add(CommitPoint::kAfterPageWrite, n);
  add(CommitPoint::kBeforeDatabaseSync, 1);
  add(CommitPoint::kBeforeJournalDelete, 1);
  return stops;
}

void register_commit_stop_vfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_initialize();
    // Must come before the registration below, which makes the shim the default: looked up later,
    // this would find the shim itself and xOpen would call itself without end.
    g_inner = sqlite3_vfs_find(nullptr);
    // The copy keeps the inner VFS's other methods and its data pointer, so path, access and time
    // calls go straight to it; just opening and deleting are replaced.
    g_shim = *g_inner;
    g_shim.pNext = nullptr;
    g_shim.zName = "tovren-commit-stop";
    g_shim.szOsFile = static_cast<int>(sizeof(ShimFile)) + g_inner->szOsFile;
    g_shim.xOpen = shim_open;
    g_shim.xDelete = shim_delete;
    sqlite3_vfs_register(&g_shim, 1);
  });
}

void arm_commit_stop(const fs::path& database, const std::optional<CommitStop>& stop, CommitTally* tally) {
  register_commit_stop_vfs();
  Watch& w = watch();
  std::lock_guard<std::mutex> lock(w.mutex);
  // SQLite passes xOpen a full path, so the name is made absolute and its links are resolved here.
  // The weak form also accepts a database that does not exist yet.
  const std::string path = fs::weakly_canonical(database).string();
  w.armed = true;
  w.stop = stop;
  w.tally = tally != nullptr ? tally : &w.own_tally;
  *w.tally = CommitTally{};
  w.database = WatchedFile{};
  w.database.path = path;
  std::error_code error;
  w.database.exists = fs::exists(path, error);
  // What is on disk when the stop is armed counts as synced, so a power cut undoes only writes
  // made afterwards.
  if (w.database.exists) w.database.synced_size = static_cast<sqlite3_int64>(fs::file_size(path, error));
  w.journal = WatchedFile{};
  w.journal.path = path + "-journal";
  w.journal.exists = fs::exists(w.journal.path);
  w.journal_synced = false;
}

CommitStopHarness::CommitStopHarness(fs::path database) : database_(std::move(database)) {
  register_commit_stop_vfs();
  // A shared anonymous mapping stays common to parent and child over fork, so the tally can be
  // read after the child was killed. If the mapping fails, the child counts in its own memory and
  // the parent gets an empty tally.
  void* shared = ::mmap(nullptr, sizeof(CommitTally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared != MAP_FAILED) shared_ = new (shared) CommitTally();
}

CommitStopHarness::~CommitStopHarness() {
  if (shared_ != nullptr) ::munmap(shared_, sizeof(CommitTally));
}

pid_t CommitStopHarness::start(const std::optional<CommitStop>& stop, const std::function<int()>& work) {
  // Cleared before the fork, so counts of an earlier run cannot be taken for this one's. The
  // children share this one tally, so finish one before starting the next.
  if (shared_ != nullptr) *shared_ = CommitTally{};
  const pid_t child = ::fork();
  if (child == 0) {
    // Arms the child's copy of the watch and leaves the parent's alone. `work` must open its own
    // connection, since SQLite connections may not be carried over a fork.
    arm_commit_stop(database_, stop, shared_);
    const int code = work();
    // _exit skips the exit handlers and the output buffers inherited from the test program, which
    // would otherwise run or be written twice.
    _exit(code);
  }
  return child;
}

CommitStopHarness::Ended CommitStopHarness::finish(pid_t child) {
  Ended ended;
  // A failed fork gives -1, which waitpid would take as "any child"; the default result is
  // returned instead.
  if (child <= 0) return ended;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    ended.exited = true;
    ended.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    ended.signal = WTERMSIG(status);
  }
  if (shared_ != nullptr) ended.tally = *shared_;
  // Both are needed: a SIGKILL from elsewhere leaves tally.stopped false, so it does not pass for
  // a stop that was met.
  ended.stopped = ended.signal == SIGKILL && ended.tally.stopped;
  return ended;
}

CommitStopHarness::Ended CommitStopHarness::run(const std::optional<CommitStop>& stop,
                                                const std::function<int()>& work) {
  return finish(start(stop, work));
}

}  // namespace tovren::testing
