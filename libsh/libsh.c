/* Stand-in for the control system's shared-memory library on Linux.
 *
 * Exports the five functions a client relies on and lays records out as the platform's C layout
 * does, over one POSIX shared-memory object (layout in libsh_layout.h). The library never creates
 * the object: the control system (here: the emulator) does, and a client opening the library
 * before that gets an empty table.
 *
 * Opening maps the whole object once; the records stay at their addresses until the matching
 * LibShClose. Opens are counted, so two tables opened in one process share one mapping, and the
 * mapping goes away with the last close.
 */
#define _GNU_SOURCE
#include "libsh_layout.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#define LIBSH_EXPORT __attribute__((visibility("default")))

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int opens;                /* LibShOpen calls not yet matched by LibShClose */
static void* mapping;            /* whole object, or NULL when no table is open */
static size_t mapping_size;
static struct libsh_item* items; /* first record inside the mapping */
static int32_t item_count;       /* taken from the header once, at opening */
static int open_calls, close_calls;

/* The object's name: $LIBSH_NAME or the default, with a leading "/". */
static void object_name(char* out, size_t size) {
    const char* env = getenv(LIBSH_NAME_ENV);
    const char* name = env && *env ? env : LIBSH_DEFAULT_NAME;
    snprintf(out, size, "%s%s", name[0] == '/' ? "" : "/", name);
}

static void refuse(const char* name, const char* why) {
    fprintf(stderr, "libsh: shared-memory table %s: %s; the table is empty\n", name, why);
}

static void attach(void) {
    char name[256];
    object_name(name, sizeof name);
    int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        refuse(name, strerror(errno));
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        refuse(name, strerror(errno));
        close(fd);
        return;
    }
    if (st.st_size < (off_t)sizeof(struct libsh_header)) {
        refuse(name, "shorter than its header");
        close(fd);
        return;
    }
    size_t size = (size_t)st.st_size;
    void* map = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd); /* the mapping keeps the object */
    if (map == MAP_FAILED) {
        refuse(name, strerror(errno));
        return;
    }
    struct libsh_header h;
    memcpy(&h, map, sizeof h);
    const char* why = NULL;
    char buf[160];
    if (memcmp(h.magic, LIBSH_MAGIC, sizeof h.magic) != 0) {
        why = "not a variable table (bad magic)";
    } else if (h.version != LIBSH_VERSION) {
        snprintf(buf, sizeof buf, "unknown version %u", h.version);
        why = buf;
    } else if (h.header_size != sizeof(struct libsh_header)) {
        snprintf(buf, sizeof buf, "header size %u, expected %zu", h.header_size, sizeof(struct libsh_header));
        why = buf;
    } else if (h.item_size != sizeof(struct libsh_item)) {
        snprintf(buf, sizeof buf, "record size %u, this library lays out %zu", h.item_size,
                 sizeof(struct libsh_item));
        why = buf;
    } else if (h.count > (size - sizeof(struct libsh_header)) / sizeof(struct libsh_item) ||
               h.count > INT32_MAX) {
        snprintf(buf, sizeof buf, "%u records do not fit in %zu bytes", h.count, size);
        why = buf;
    }
    if (why) {
        refuse(name, why);
        munmap(map, size);
        return;
    }
    mapping = map;
    mapping_size = size;
    items = (struct libsh_item*)((char*)map + sizeof(struct libsh_header));
    item_count = (int32_t)h.count;
}

static void detach(void) {
    if (mapping) munmap(mapping, mapping_size);
    mapping = NULL;
    mapping_size = 0;
    items = NULL;
    item_count = 0;
}

LIBSH_EXPORT int32_t LibShGetItemSize(void) { return (int32_t)sizeof(struct libsh_item); }

LIBSH_EXPORT void LibShOpen(void) {
    pthread_mutex_lock(&lock);
    ++open_calls;
    if (opens++ == 0) attach();
    pthread_mutex_unlock(&lock);
}

LIBSH_EXPORT void* LibShGetPointer(void) {
    pthread_mutex_lock(&lock);
    void* p = items;
    pthread_mutex_unlock(&lock);
    return p;
}

LIBSH_EXPORT int32_t LibShGetNumberOfItems(void) {
    pthread_mutex_lock(&lock);
    int32_t n = item_count;
    pthread_mutex_unlock(&lock);
    return n;
}

LIBSH_EXPORT void LibShClose(void) {
    pthread_mutex_lock(&lock);
    ++close_calls;
    if (opens > 0 && --opens == 0) detach();
    pthread_mutex_unlock(&lock);
}

/* For tests: how often LibShOpen and LibShClose were called since the library was loaded. */
LIBSH_EXPORT int libsh_standin_open_calls(void) {
    pthread_mutex_lock(&lock);
    int n = open_calls;
    pthread_mutex_unlock(&lock);
    return n;
}

LIBSH_EXPORT int libsh_standin_close_calls(void) {
    pthread_mutex_lock(&lock);
    int n = close_calls;
    pthread_mutex_unlock(&lock);
    return n;
}
