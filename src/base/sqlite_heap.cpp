// A block of the checked heap, as the C library hands it out:
//
//   | header (16 bytes) | size bytes | up to capacity | redzone |
//     poisoned            SQLite's     poisoned        poisoned
//
// The header records the block's state, its size (SQLite's request rounded
// up to 8 bytes) and its capacity (the size it was taken with; a block that
// shrinks in place keeps it). The redzone grows with the capacity, as
// AddressSanitizer's own redzones do. Only this file's readers and writers
// of the header touch the poisoned bytes, and they are not instrumented.
#include "base/sqlite_heap.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define TOVREN_HEAP_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVREN_HEAP_HAS_ASAN 1
#endif
#endif

#if defined(TOVREN_SQLITE_HEAP_CHECKS) && defined(TOVREN_HEAP_HAS_ASAN)
#define TOVREN_CHECKED_HEAP 1
#include <malloc.h>
#include <pthread.h>
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#include <unistd.h>

// The C library's own allocator, which AddressSanitizer does not replace.
extern "C" {
void* __libc_malloc(std::size_t size);  // NOLINT(bugprone-reserved-identifier)
void __libc_free(void* block);          // NOLINT(bugprone-reserved-identifier)
}
#endif

namespace tovren::sqlite {

#if defined(TOVREN_CHECKED_HEAP)
namespace {

// The heap's own functions are not instrumented: they touch the poisoned
// headers and released blocks by design, and checks of their bookkeeping
// would cost every allocation of SQLite's for nothing.
#define TOVREN_HEAP_UNCHECKED __attribute__((no_sanitize("address", "undefined")))

constexpr std::uint32_t kHeapInUse = 0x7156'e0a1;
constexpr std::uint32_t kHeapReleased = 0x7156'f7ee;
constexpr std::size_t kHeapHeaderBytes = 16;
// Released blocks stay poisoned until this many bytes (headers and redzones
// counted) have been released after them: the window of the tests' small
// AddressSanitizer quarantine.
constexpr std::size_t kHeapQuarantineBytes = std::size_t{16} << 20;
// LeakSanitizer's status for a process that leaked.
constexpr int kHeapLeakStatus = 23;

struct BlockHeader {
  std::uint32_t state;
  std::uint32_t size;
  std::uint32_t capacity;
  std::uint32_t unused;
};
static_assert(sizeof(BlockHeader) == kHeapHeaderBytes);

std::atomic<bool> g_heap_installed{false};
std::atomic<bool> g_heap_check_at_exit{true};
std::atomic<bool> g_heap_sqlite_initialised{false};
std::atomic<std::size_t> g_heap_blocks{0};
std::atomic<std::size_t> g_heap_bytes{0};

// What the check at the process's end releases first.
constexpr std::size_t kHeapReleasers = 8;
std::mutex g_heap_releasers_mutex;
void (*g_heap_releasers[kHeapReleasers])() = {};
std::size_t g_heap_releaser_count = 0;

TOVREN_HEAP_UNCHECKED std::size_t heap_redzone_for(std::size_t capacity) noexcept {
  if (capacity <= 64) return 16;
  if (capacity <= 512) return 32;
  if (capacity <= 4096) return 64;
  return 128;
}

TOVREN_HEAP_UNCHECKED std::size_t heap_extent_of(std::size_t capacity) noexcept {
  return kHeapHeaderBytes + capacity + heap_redzone_for(capacity);
}

TOVREN_HEAP_UNCHECKED char* heap_base_of(void* block) noexcept { return static_cast<char*>(block) - kHeapHeaderBytes; }

TOVREN_HEAP_UNCHECKED BlockHeader read_block_header(const void* block) noexcept {
  const volatile std::uint32_t* words =
      reinterpret_cast<const volatile std::uint32_t*>(static_cast<const char*>(block) - kHeapHeaderBytes);
  return BlockHeader{words[0], words[1], words[2], words[3]};
}

TOVREN_HEAP_UNCHECKED void write_block_header(void* block, BlockHeader header) noexcept {
  volatile std::uint32_t* words =
      reinterpret_cast<volatile std::uint32_t*>(static_cast<char*>(block) - kHeapHeaderBytes);
  words[0] = header.state;
  words[1] = header.size;
  words[2] = header.capacity;
  words[3] = header.unused;
}

[[noreturn]] void report_bad_heap_release(const void* block, const BlockHeader& header, const char* what) noexcept {
  std::fprintf(stderr, "==%d==ERROR: SQLite heap: %s of %p (%s)\n", static_cast<int>(::getpid()), what, block,
               header.state == kHeapReleased ? "a block already released" : "not a block of this heap");
  __sanitizer_print_stack_trace();
  std::abort();
}

TOVREN_HEAP_UNCHECKED std::uint32_t heap_rounded(int request) noexcept {
  const std::uint32_t n = request <= 0 ? 1U : static_cast<std::uint32_t>(request);
  return (n + 7U) & ~7U;
}

TOVREN_HEAP_UNCHECKED void heap_give_back(char* block, std::uint32_t capacity) noexcept {
  char* base = heap_base_of(block);
  ASAN_UNPOISON_MEMORY_REGION(base, heap_extent_of(capacity));
  __libc_free(base);
}

struct Released {
  char* block;
  std::uint32_t capacity;
};

// Released blocks, oldest first, in a ring that grows as needed (its storage
// is the C library's too, so that the quarantine's own bookkeeping costs no
// sanitizer work).
class HeapQuarantine {
 public:
  // Takes `count` blocks, newest last; gives back the oldest beyond the
  // quarantine's size.
  TOVREN_HEAP_UNCHECKED void take(const Released* taken, std::size_t count) noexcept {
    Released due[kDueAtOnce];
    std::size_t due_count = 0;
    std::unique_lock lock(mutex_);
    for (std::size_t i = 0; i < count; ++i) {
      if (size_ == capacity_ && !grow()) {
        // No room for the ring: the block goes back at once.
        lock.unlock();
        heap_give_back(taken[i].block, taken[i].capacity);
        lock.lock();
        continue;
      }
      ring_[(head_ + size_) % capacity_] = taken[i];
      ++size_;
      bytes_ += heap_extent_of(taken[i].capacity);
      while (bytes_ > kHeapQuarantineBytes) {
        const Released leaving = ring_[head_];
        head_ = (head_ + 1) % capacity_;
        --size_;
        bytes_ -= heap_extent_of(leaving.capacity);
        due[due_count++] = leaving;
        if (due_count == kDueAtOnce) {
          lock.unlock();
          for (const Released& r : due) heap_give_back(r.block, r.capacity);
          due_count = 0;
          lock.lock();
        }
      }
    }
    lock.unlock();
    for (std::size_t i = 0; i < due_count; ++i) heap_give_back(due[i].block, due[i].capacity);
  }

 private:
  static constexpr std::size_t kDueAtOnce = 64;

  TOVREN_HEAP_UNCHECKED bool grow() noexcept {
    const std::size_t larger = capacity_ == 0 ? 4096 : capacity_ * 2;
    auto* ring = static_cast<Released*>(__libc_malloc(larger * sizeof(Released)));
    if (ring == nullptr) return false;
    for (std::size_t i = 0; i < size_; ++i) ring[i] = ring_[(head_ + i) % capacity_];
    __libc_free(ring_);
    ring_ = ring;
    capacity_ = larger;
    head_ = 0;
    return true;
  }

  std::mutex mutex_;
  Released* ring_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  std::size_t bytes_ = 0;
};

HeapQuarantine& heap_quarantine() {
  static HeapQuarantine* q = new HeapQuarantine;  // never destroyed: SQLite may release after static
                                                  // destructors
  return *q;
}

// Each thread hands its released blocks to the quarantine in batches, so
// that the threads seldom meet at its lock; a batch's blocks are poisoned
// already, so the window only grows by the batch. The thread also counts its
// allocations and releases itself and adds them to the process's counts
// with each batch and at its end (one count shared by all threads made
// every allocation wait for the others' cache).
constexpr std::size_t kBatchBlocks = 256;
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;

struct HeapThread {
  Released blocks[kBatchBlocks];
  std::size_t count = 0;
  std::size_t bytes = 0;
  std::ptrdiff_t blocks_in_use = 0;  // since the last addition to the process's counts
  std::ptrdiff_t bytes_in_use = 0;
  bool ended = false;

  TOVREN_HEAP_UNCHECKED void flush() noexcept {
    heap_quarantine().take(blocks, count);
    count = 0;
    bytes = 0;
    add_counts();
  }
  TOVREN_HEAP_UNCHECKED void add_counts() noexcept {
    g_heap_blocks.fetch_add(static_cast<std::size_t>(blocks_in_use), std::memory_order_relaxed);
    g_heap_bytes.fetch_add(static_cast<std::size_t>(bytes_in_use), std::memory_order_relaxed);
    blocks_in_use = 0;
    bytes_in_use = 0;
  }
  ~HeapThread() {
    flush();
    ended = true;  // what the thread's end still allocates or releases counts at
                   // once
  }
};

thread_local HeapThread t_heap_thread;

TOVREN_HEAP_UNCHECKED void count_in_use(std::ptrdiff_t blocks, std::ptrdiff_t bytes) noexcept {
  HeapThread& thread = t_heap_thread;
  thread.blocks_in_use += blocks;
  thread.bytes_in_use += bytes;
  if (thread.ended) thread.add_counts();
}

TOVREN_HEAP_UNCHECKED void* heap_malloc(int request) noexcept {
  if (request < 0) return nullptr;
  const std::uint32_t size = heap_rounded(request);
  char* base = static_cast<char*>(__libc_malloc(heap_extent_of(size)));
  if (base == nullptr) return nullptr;
  char* block = base + kHeapHeaderBytes;
  write_block_header(block, BlockHeader{kHeapInUse, size, size, 0});
  ASAN_POISON_MEMORY_REGION(base, kHeapHeaderBytes);
  ASAN_POISON_MEMORY_REGION(block + size, heap_redzone_for(size));
  count_in_use(1, static_cast<std::ptrdiff_t>(size));
  return block;
}

TOVREN_HEAP_UNCHECKED void heap_free(void* released) noexcept {
  if (released == nullptr) return;
  char* block = static_cast<char*>(released);
  const BlockHeader header = read_block_header(block);
  if (header.state != kHeapInUse) report_bad_heap_release(block, header, "release");
  count_in_use(-1, -static_cast<std::ptrdiff_t>(header.size));
  write_block_header(block, BlockHeader{kHeapReleased, header.size, header.capacity, 0});
  const std::size_t extent = heap_extent_of(header.capacity);
  if (extent > kHeapQuarantineBytes) {
    heap_give_back(block, header.capacity);
    return;
  }
  ASAN_POISON_MEMORY_REGION(block, header.size);
  const Released entry{block, header.capacity};
  HeapThread& batch = t_heap_thread;
  if (batch.ended) {
    heap_quarantine().take(&entry, 1);
    return;
  }
  batch.blocks[batch.count++] = entry;
  batch.bytes += extent;
  if (batch.count == kBatchBlocks || batch.bytes >= kBatchBytes) batch.flush();
}

TOVREN_HEAP_UNCHECKED int heap_size(void* block) noexcept {
  return block != nullptr ? static_cast<int>(read_block_header(block).size) : 0;
}

TOVREN_HEAP_UNCHECKED void* heap_realloc(void* previous, int request) noexcept {
  if (previous == nullptr) return heap_malloc(request);
  if (request < 0) return nullptr;
  char* block = static_cast<char*>(previous);
  const BlockHeader header = read_block_header(block);
  if (header.state != kHeapInUse) report_bad_heap_release(block, header, "reallocation");
  const std::uint32_t size = heap_rounded(request);
  if (size <= header.capacity) {
    if (size > header.size) {
      ASAN_UNPOISON_MEMORY_REGION(block + header.size, size - header.size);
      count_in_use(0, static_cast<std::ptrdiff_t>(size - header.size));
    } else {
      ASAN_POISON_MEMORY_REGION(block + size, header.size - size);
      count_in_use(0, -static_cast<std::ptrdiff_t>(header.size - size));
    }
    write_block_header(block, BlockHeader{kHeapInUse, size, header.capacity, 0});
    return block;
  }
  void* moved = heap_malloc(request);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, header.size);
  heap_free(block);
  return moved;
}

int heap_roundup(int request) noexcept { return static_cast<int>(heap_rounded(request)); }

int heap_init(void*) noexcept {
  g_heap_sqlite_initialised.store(true);
  return SQLITE_OK;
}

void heap_shutdown(void*) noexcept {}

bool heap_leak_check_wanted() noexcept {
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* options = std::getenv(name);
    if (options != nullptr && std::strstr(options, "detect_leaks=0") != nullptr) return false;
  }
  return true;
}

// Runs after every exit handler and static destructor registered after the
// program started (the heap is installed before any of them), and before
// LeakSanitizer's own check.
void heap_check_at_exit() noexcept {
  if (!g_heap_installed.load() || !g_heap_check_at_exit.load() || !heap_leak_check_wanted()) return;
  // SQLCipher has released what it holds for the process (its own exit
  // handler ran before this one); SQLite's list of automatic extensions,
  // where SQLCipher registers its export function, is the one block that
  // outlives every connection. (A process that never initialised SQLite
  // holds nothing; the call would initialise it.)
  if (!g_heap_sqlite_initialised.load()) return;
  sqlite3_reset_auto_extension();
  {
    std::lock_guard lock(g_heap_releasers_mutex);
    for (std::size_t i = 0; i < g_heap_releaser_count; ++i) g_heap_releasers[i]();
  }
  t_heap_thread.add_counts();
  const std::size_t blocks = g_heap_blocks.load();
  if (blocks == 0) return;
  std::fprintf(stderr,
               "\n==%d==ERROR: SQLite heap: %zu blocks of %zu bytes in all are still in "
               "use at the process's end: "
               "a connection, statement, backup or SQLite string was never released.\n"
               "Run again with TOVREN_SQLITE_ASAN_HEAP=1 for LeakSanitizer's report of "
               "where they were "
               "allocated.\n",
               static_cast<int>(::getpid()), blocks, g_heap_bytes.load());
  std::fflush(stderr);
  // The process's own leaks, if any, are reported as well.
  __lsan_do_leak_check();
  ::_exit(kHeapLeakStatus);
}

void heap_forked_child() noexcept { g_heap_check_at_exit.store(false); }

bool asan_heap_wanted() noexcept {
  const char* value = std::getenv("TOVREN_SQLITE_ASAN_HEAP");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

void install_heap() noexcept {
  if (asan_heap_wanted()) return;
  // The C library's allocator serves SQLite alone here. Its defaults give
  // each block of 128 KiB or more (a connection's lookaside, SQLCipher's
  // heap, a statement journal's chunks) its own mapping, and hand the top of
  // the heap back to the system, so that every connection opened and closed
  // paid for new mappings and page faults; blocks up to 32 MiB now come from
  // the heap, and the heap keeps up to 256 MiB it no longer uses.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  static const sqlite3_mem_methods methods{heap_malloc,  heap_free, heap_realloc,  heap_size,
                                           heap_roundup, heap_init, heap_shutdown, nullptr};
  if (sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) != SQLITE_OK) {
    // SQLite was initialised before: its heap stays AddressSanitizer's.
    std::fputs(
        "SQLite heap: SQLite was initialised before its heap was "
        "installed; it keeps the default one\n",
        stderr);
    return;
  }
  (void)heap_quarantine();
  g_heap_installed.store(true);
  ::pthread_atfork(nullptr, nullptr, heap_forked_child);
  std::atexit(heap_check_at_exit);
}

// Before every other static initialiser of the program, so that nothing can
// initialise SQLite first.
__attribute__((constructor(101))) void install_heap_at_start() { install_checked_heap(); }

#undef TOVREN_HEAP_UNCHECKED

}  // namespace

void install_checked_heap() noexcept {
  static std::once_flag once;
  std::call_once(once, install_heap);
}

bool checked_heap_installed() noexcept { return g_heap_installed.load(); }

void release_before_heap_check(void (*release)()) noexcept {
  std::lock_guard lock(g_heap_releasers_mutex);
  if (g_heap_releaser_count < kHeapReleasers) g_heap_releasers[g_heap_releaser_count++] = release;
}

#else

void install_checked_heap() noexcept {}

bool checked_heap_installed() noexcept { return false; }

void release_before_heap_check(void (*)()) noexcept {}

#endif

}  // namespace tovren::sqlite
