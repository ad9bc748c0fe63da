/* Stand-in for the control system's shared-memory library: libsh.so on Linux, libsh64.dll on
 * Windows.
 *
 * Exports the five functions a client relies on and lays records out as the platform's C layout
 * does (layout in libsh_layout.h): over one POSIX shared-memory object on Linux, over one named
 * file mapping on Windows, where `long` is 32 bits and a record 328 bytes (a build without
 * LIBSH_ITEM_LONG32 lays them out as 336, to try a client's size check). The library never creates
 * the object: the control system (here: the emulator or a test fixture) does, and a client opening
 * the library before that gets an empty table.
 *
 * Opening maps the whole object once; the records stay at their addresses until the matching
 * LibShClose. Opens are counted, so two tables opened in one process share one mapping, and the
 * mapping goes away with the last close. The platforms differ only in how the object is named and
 * mapped and in the lock.
 */
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libsh_layout.h"

/* A program that waits for the table opens it again and again: each refusal is said once while
 * the library stays loaded, and again only when the reason changes. */
static void refuse(const char* name, const char* why) {
    static char last_said[400];
    char line[sizeof last_said];
    snprintf(line, sizeof line, "libsh: shared-memory table %s: %s; the table is empty\n", name, why);
    if (strcmp(line, last_said) == 0) return;
    memcpy(last_said, line, sizeof line);
    fputs(line, stderr);
    fflush(stderr);
}

/* ---- The platform's part: the lock, the object's name, mapping it whole and letting it go. ---- */
#ifdef _WIN32
#include "libsh_win_name.h"

#define LIBSH_EXPORT __declspec(dllexport)

/* Readers share the lock; opening and closing take it alone. */
static SRWLOCK lock = SRWLOCK_INIT;
static void lock_exclusive(void) { AcquireSRWLockExclusive(&lock); }
static void unlock_exclusive(void) { ReleaseSRWLockExclusive(&lock); }
static void lock_shared(void) { AcquireSRWLockShared(&lock); }
static void unlock_shared(void) { ReleaseSRWLockShared(&lock); }

static void object_name(char* out, size_t size) { libsh_win_object_name(out, size); }

static void refuse_code(const char* name, const char* what, DWORD code) {
    char buf[96];
    snprintf(buf, sizeof buf, "%s (Windows error %lu)", what, (unsigned long)code);
    refuse(name, buf);
}

/* The whole object and its size, or NULL when it is refused (said on standard error). A view
 * covers whole pages: the size is the object's rounded up, never less. */
static void* map_object(const char* name, size_t* size) {
    HANDLE h = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
    if (!h) {
        refuse_code(name, "cannot be opened", GetLastError());
        return NULL;
    }
    void* map = MapViewOfFile(h, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    const DWORD map_err = GetLastError();
    CloseHandle(h); /* the view keeps the mapping */
    if (!map) {
        refuse_code(name, "cannot be mapped", map_err);
        return NULL;
    }
    MEMORY_BASIC_INFORMATION mbi;
    *size = VirtualQuery(map, &mbi, sizeof mbi) ? (size_t)mbi.RegionSize : 0;
    return map;
}

static void unmap_object(void* map, size_t size) {
    (void)size;
    UnmapViewOfFile(map);
}
#else
#define LIBSH_EXPORT __attribute__((visibility("default")))

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static void lock_exclusive(void) { pthread_mutex_lock(&lock); }
static void unlock_exclusive(void) { pthread_mutex_unlock(&lock); }
static void lock_shared(void) { pthread_mutex_lock(&lock); }
static void unlock_shared(void) { pthread_mutex_unlock(&lock); }

/* $LIBSH_NAME or the default, with a leading "/". */
static void object_name(char* out, size_t size) {
    const char* env = getenv(LIBSH_NAME_ENV);
    const char* name = env && *env ? env : LIBSH_DEFAULT_NAME;
    snprintf(out, size, "%s%s", name[0] == '/' ? "" : "/", name);
}

/* The whole object and its size, or NULL when it is refused (said on standard error). */
static void* map_object(const char* name, size_t* size) {
    int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        refuse(name, strerror(errno));
        return NULL;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        refuse(name, strerror(errno));
        close(fd);
        return NULL;
    }
    /* An empty object cannot be mapped at all: it is refused for what it is. */
    if (st.st_size < (off_t)sizeof(struct libsh_header)) {
        refuse(name, "shorter than its header");
        close(fd);
        return NULL;
    }
    void* map = mmap(NULL, (size_t)st.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd); /* the mapping keeps the object */
    if (map == MAP_FAILED) {
        refuse(name, strerror(errno));
        return NULL;
    }
    *size = (size_t)st.st_size;
    return map;
}

static void unmap_object(void* map, size_t size) { munmap(map, size); }
#endif

/* ---- The library itself. ---- */
static int opens;     /* LibShOpen calls not yet matched by LibShClose */
static void* mapping; /* whole object, or NULL when no table is open */
static size_t mapping_size;
static struct libsh_item* items; /* first record inside the mapping */
static int32_t item_count;       /* taken from the header once, at opening */
static int open_calls, close_calls;

static void attach(void) {
    char name[300];
    object_name(name, sizeof name);
    size_t size = 0;
    void* map = map_object(name, &size);
    if (!map) return;
    struct libsh_header h;
    const char* why = NULL;
    char buf[160];
    if (size < sizeof h) {
        why = "shorter than its header";
    } else {
        memcpy(&h, map, sizeof h);
        if (memcmp(h.magic, LIBSH_MAGIC, sizeof h.magic) != 0) {
            why = "not a variable table (bad magic)";
        } else if (h.version != LIBSH_VERSION) {
            snprintf(buf, sizeof buf, "unknown version %u", h.version);
            why = buf;
        } else if (h.header_size != sizeof(struct libsh_header)) {
            snprintf(buf, sizeof buf, "header size %u, expected %u", h.header_size,
                     (unsigned)sizeof(struct libsh_header));
            why = buf;
        } else if (h.item_size != sizeof(struct libsh_item)) {
            snprintf(buf, sizeof buf, "record size %u, this library lays out %u", h.item_size,
                     (unsigned)sizeof(struct libsh_item));
            why = buf;
        } else if (h.count > (size - sizeof(struct libsh_header)) / sizeof(struct libsh_item) || h.count > INT32_MAX) {
            snprintf(buf, sizeof buf, "%u records do not fit in %llu bytes", h.count, (unsigned long long)size);
            why = buf;
        }
    }
    if (why) {
        refuse(name, why);
        unmap_object(map, size);
        return;
    }
    mapping = map;
    mapping_size = size;
    items = (struct libsh_item*)((char*)map + sizeof(struct libsh_header));
    item_count = (int32_t)h.count;
}

static void detach(void) {
    if (mapping) unmap_object(mapping, mapping_size);
    mapping = NULL;
    mapping_size = 0;
    items = NULL;
    item_count = 0;
}

LIBSH_EXPORT int32_t LibShGetItemSize(void) { return (int32_t)sizeof(struct libsh_item); }

LIBSH_EXPORT void LibShOpen(void) {
    lock_exclusive();
    ++open_calls;
    if (opens++ == 0) attach();
    unlock_exclusive();
}

LIBSH_EXPORT void* LibShGetPointer(void) {
    lock_shared();
    void* p = items;
    unlock_shared();
    return p;
}

LIBSH_EXPORT int32_t LibShGetNumberOfItems(void) {
    lock_shared();
    int32_t n = item_count;
    unlock_shared();
    return n;
}

LIBSH_EXPORT void LibShClose(void) {
    lock_exclusive();
    ++close_calls;
    if (opens > 0 && --opens == 0) detach();
    unlock_exclusive();
}

/* For tests: how often LibShOpen and LibShClose were called since the library was loaded. */
LIBSH_EXPORT int libsh_standin_open_calls(void) {
    lock_shared();
    int n = open_calls;
    unlock_shared();
    return n;
}

LIBSH_EXPORT int libsh_standin_close_calls(void) {
    lock_shared();
    int n = close_calls;
    unlock_shared();
    return n;
}
