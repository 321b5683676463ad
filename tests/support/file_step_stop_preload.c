/* A program that stops at a chosen state of its files on disk, for the crash
 * tests that kill a real program at each state a change of several files
 * passes through: loaded into it with LD_PRELOAD, it stands behind the C
 * library's rename, renameat, renameat2, unlink, unlinkat, link, fsync and
 * fdatasync. The program's environment names a control file in
 * TOVREN_TEST_FILE_STEPS; while that file exists, it holds one line
 * "STOP NAME": every file step whose path contains NAME (a rename or link
 * that succeeded, either of its names; a file removed; a regular file
 * synced, which makes what was written to it durable) is counted and
 * written, one line "COUNT STEP PATH" each, to the file named by the
 * control file's path followed by ".log". When the count reaches STOP (1
 * for the first step), the whole program stops (SIGSTOP) right after that
 * step, before the call returns, so that a test can kill it with its files in exactly that
 * state; a STOP of 0 only counts. The count and the log start again
 * whenever the control file is written anew (another inode, size or
 * modification time). Without the file nothing is counted.
 *
 * Built without the sanitizers: the program under test brings its own
 * runtime. Safe from any thread: one step is counted at a time. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct stat seen;
static int have_seen = 0;
static long counted = 0;

/* The function `name` of the next object (the C library). dlsym answers an
 * object pointer, whose conversion to a function pointer ISO C leaves
 * undefined (-Wpedantic): its bytes are copied into one. */
static void* next_symbol(const char* name) { return dlsym(RTLD_NEXT, name); }
#define NEXT(function)                          \
  static __typeof__(&function) next = NULL;     \
  if (next == NULL) {                           \
    void* symbol = next_symbol(#function);      \
    memcpy(&next, &symbol, sizeof next);        \
  }

/* The path of `path` relative to the folder `dir` (AT_FDCWD: the working
 * folder), as far as it can be told; written into `out`. */
static void full_path(int dir, const char* path, char* out, size_t size) {
  out[0] = '\0';
  if (path == NULL) return;
  if (path[0] == '/' || dir == AT_FDCWD) {
    snprintf(out, size, "%s", path);
    return;
  }
  char link[64];
  char folder[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
  ssize_t length = readlink(link, folder, sizeof folder - 1);
  if (length < 0) length = 0;
  folder[length] = '\0';
  snprintf(out, size, "%s/%s", folder, path);
}

/* Counts one step on `a` (and `b`, the second name of a rename or link) when
 * a control file asks for it; stops the program when it is the one asked
 * for. */
static void step(const char* kind, const char* a, const char* b) {
  const char* control = getenv("TOVREN_TEST_FILE_STEPS");
  if (control == NULL || *control == '\0') return;
  int saved = errno;
  int stop = 0;
  struct stat now;
  char line[512] = {0};
  int file = open(control, O_RDONLY | O_CLOEXEC);
  if (file >= 0 && fstat(file, &now) == 0) {
    ssize_t got = read(file, line, sizeof line - 1);
    char name[256] = {0};
    long stop_at = 0;
    if (got > 0 && sscanf(line, "%ld %255s", &stop_at, name) >= 1 &&
        (name[0] == '\0' || strstr(a, name) != NULL || (b != NULL && strstr(b, name) != NULL))) {
      char log_path[4200];
      snprintf(log_path, sizeof log_path, "%s.log", control);
      pthread_mutex_lock(&lock);
      int fresh = !have_seen || seen.st_ino != now.st_ino || seen.st_size != now.st_size ||
                  seen.st_mtim.tv_sec != now.st_mtim.tv_sec || seen.st_mtim.tv_nsec != now.st_mtim.tv_nsec;
      if (fresh) {
        seen = now;
        have_seen = 1;
        counted = 0;
      }
      ++counted;
      int log = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (fresh ? O_TRUNC : 0), 0600);
      if (log >= 0) {
        char entry[9000];
        int length = snprintf(entry, sizeof entry, "%ld %s %s%s%s\n", counted, kind, a, b != NULL ? " " : "",
                              b != NULL ? b : "");
        if (length > 0) {
          ssize_t ignored = write(log, entry, (size_t)length < sizeof entry ? (size_t)length : sizeof entry - 1);
          (void)ignored;
        }
        close(log);
      }
      stop = stop_at > 0 && counted == stop_at;
      pthread_mutex_unlock(&lock);
    }
  }
  if (file >= 0) close(file);
  /* Sent to this thread, which stops the whole program before it returns. */
  if (stop) raise(SIGSTOP);
  errno = saved;
}

/* A synced descriptor counts when it is a regular file. */
static void synced(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, path, sizeof path - 1);
  if (length < 0) return;
  path[length] = '\0';
  step("synced", path, NULL);
}

int rename(const char* from, const char* to) {
  NEXT(rename);
  int result = next(from, to);
  if (result == 0) step("renamed", from, to);
  return result;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  NEXT(renameat);
  int result = next(from_dir, from, to_dir, to);
  if (result == 0) {
    char a[4200], b[4200];
    full_path(from_dir, from, a, sizeof a);
    full_path(to_dir, to, b, sizeof b);
    step("renamed", a, b);
  }
  return result;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  NEXT(renameat2);
  int result = next(from_dir, from, to_dir, to, flags);
  if (result == 0) {
    char a[4200], b[4200];
    full_path(from_dir, from, a, sizeof a);
    full_path(to_dir, to, b, sizeof b);
    step("renamed", a, b);
  }
  return result;
}

int link(const char* from, const char* to) {
  NEXT(link);
  int result = next(from, to);
  if (result == 0) step("linked", from, to);
  return result;
}

int unlink(const char* path) {
  NEXT(unlink);
  int result = next(path);
  if (result == 0) step("removed", path, NULL);
  return result;
}

int unlinkat(int dir, const char* path, int flags) {
  NEXT(unlinkat);
  int result = next(dir, path, flags);
  if (result == 0 && (flags & AT_REMOVEDIR) == 0) {
    char a[4200];
    full_path(dir, path, a, sizeof a);
    step("removed", a, NULL);
  }
  return result;
}

int fsync(int fd) {
  NEXT(fsync);
  int result = next(fd);
  if (result == 0) synced(fd);
  return result;
}

int fdatasync(int fd) {
  NEXT(fdatasync);
  int result = next(fd);
  if (result == 0) synced(fd);
  return result;
}
