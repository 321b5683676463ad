/* A disk that fails its syncs on cue, for a real program under test: loaded
 * into it with LD_PRELOAD, it stands in front of the C library's fsync and
 * fdatasync. The program's environment names a control file in
 * TOVREN_TEST_SYNC_FAULT; while that file exists, it holds one line
 * "SKIP NAME": the files whose path contains NAME (no NAME matches every
 * file) are counted in the order of their syncs (the syncs of one file in a
 * row count once); the syncs of the first SKIP of them pass, and every
 * later one fails with EIO without reaching the disk. Without the file every
 * sync passes. The count starts again whenever the control file is written
 * anew (another inode, size or modification time), so a test can aim at the
 * first or the second sync of a kind by writing the file just before the
 * work.
 *
 * A sync that fails here has written nothing durable, which is what a disk
 * that reports EIO may have done. Built without the sanitizers: the program
 * under test brings its own runtime. Safe from any thread. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct stat seen;
static int have_seen = 0;
static long matched = 0;               /* files counted since the control file was written */
static char last_path[4096] = {0};    /* the file of the last counted sync */

/* 1 when the sync of `fd` must fail. */
static int must_fail(int fd) {
  const char* control = getenv("TOVREN_TEST_SYNC_FAULT");
  if (control == NULL || *control == '\0') return 0;
  int saved = errno;
  int fail = 0;
  struct stat now;
  char line[512] = {0};
  char path[4096] = {0};
  int file = open(control, O_RDONLY | O_CLOEXEC);
  if (file >= 0 && fstat(file, &now) == 0) {
    ssize_t got = read(file, line, sizeof line - 1);
    char name[256] = {0};
    long skip = 0;
    if (got > 0 && sscanf(line, "%ld %255s", &skip, name) >= 1) {
      char link[64];
      snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      ssize_t length = readlink(link, path, sizeof path - 1);
      if (length < 0) length = 0;
      path[length] = '\0';
      if (name[0] == '\0' || strstr(path, name) != NULL) {
        pthread_mutex_lock(&lock);
        if (!have_seen || seen.st_ino != now.st_ino || seen.st_size != now.st_size ||
            seen.st_mtim.tv_sec != now.st_mtim.tv_sec || seen.st_mtim.tv_nsec != now.st_mtim.tv_nsec) {
          seen = now;
          have_seen = 1;
          matched = 0;
          last_path[0] = '\0';
        }
        if (strcmp(path, last_path) != 0) {
          ++matched;
          strcpy(last_path, path);
        }
        fail = matched > skip;
        pthread_mutex_unlock(&lock);
      }
    }
  }
  if (file >= 0) close(file);
  errno = saved;
  return fail;
}

typedef int (*SyncFunction)(int);

/* The C library's function `name`. dlsym answers an object pointer, whose
 * conversion to a function pointer POSIX requires and ISO C leaves undefined
 * (-Wpedantic): its bytes are copied into one. */
static SyncFunction next_function(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  SyncFunction function = NULL;
  memcpy(&function, &symbol, sizeof function);
  return function;
}

int fsync(int fd) {
  static SyncFunction next = NULL;
  if (must_fail(fd)) {
    errno = EIO;
    return -1;
  }
  if (next == NULL) next = next_function("fsync");
  return next(fd);
}

int fdatasync(int fd) {
  static SyncFunction next = NULL;
  if (must_fail(fd)) {
    errno = EIO;
    return -1;
  }
  if (next == NULL) next = next_function("fdatasync");
  return next(fd);
}
