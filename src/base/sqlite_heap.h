// SQLite's heap in the sanitized builds.
//
// SQLite is compiled without the sanitizers, yet every allocation it makes
// went through AddressSanitizer's allocator (its interceptors of malloc and
// free), which cost about half the processor time of the database-heavy
// tests. In the sanitized builds SQLite's heap is therefore its own: blocks
// taken from the C library outside AddressSanitizer's allocator, each with a
// poisoned header before it and a poisoned redzone behind it, so that the
// program's own code reading past a column's text or blob is still reported;
// a released block is poisoned and held in a first-in first-out quarantine of
// 16 MiB before it really goes back, so that a read through a string_view or
// span over a released column is still reported as well. LeakSanitizer does
// not see these blocks: the heap counts the blocks in use, and a sanitized
// process that ends (exit, or a return from main) with any of them still in
// use reports them on standard error and ends with status 23, as
// LeakSanitizer does. A forked child that ends that way is not checked: it
// holds its parent's objects.
//
// Setting TOVREN_SQLITE_ASAN_HEAP=1 in the environment leaves SQLite's heap
// in AddressSanitizer's allocator, whose reports then give each block's
// allocation stack (LeakSanitizer's report of a leaked statement, for one).
// Every other build keeps SQLite's own allocator; nothing here changes it.
#pragma once

namespace tovren::sqlite {

// Installs the heap, once per process, before SQLite initialises; a no-op
// outside the sanitized builds. Runs by itself when the program starts and
// again (doing nothing) before the first connection opens. Thread-safe.
void install_checked_heap() noexcept;

// True when SQLite's heap is the checked one.
bool checked_heap_installed() noexcept;

// Registers a function that releases the SQLite objects the process keeps
// on purpose for its whole life (never destroyed, as threads may still use
// them while static objects are destroyed): the check at the process's end
// calls it first, and only what is left counts. For a handful of such
// holders; thread-safe; a no-op outside the sanitized builds.
void release_before_heap_check(void (*release)()) noexcept;

}  // namespace tovren::sqlite
