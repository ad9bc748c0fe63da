/* Stand-in for the control system's shared-memory library on Windows: libsh64.dll.
 *
 * The same five functions and the same object layout (libsh_layout.h) as the Linux stand-in, over
 * one named file mapping instead of a POSIX shared-memory object. Records are laid out as the
 * platform's C layout does: `long` is 32 bits on Windows x64, so a record is 328 bytes (a build
 * without LIBSH_ITEM_LONG32 lays them out as 336, to try a client's size check).
 *
 * The library never creates the mapping: the control system (here: a test fixture) does, and
 * keeps it alive; a client opening the library before that gets an empty table. Opens are
 * counted, so two tables opened in one process share one view, which goes with the last close.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "libsh_layout.h"
#include "libsh_win_name.h"

#define LIBSH_EXPORT __declspec(dllexport)

static SRWLOCK lock = SRWLOCK_INIT;
static int opens;                /* LibShOpen calls not yet matched by LibShClose */
static void* view;               /* the whole mapping, or NULL when no table is open */
static struct libsh_item* items; /* first record inside the view */
static int32_t item_count;       /* taken from the header once, at opening */
static int open_calls, close_calls;

static void refuse(const char* name, const char* why) {
    fprintf(stderr, "libsh: shared-memory table %s: %s; the table is empty\n", name, why);
    fflush(stderr);
}

static void refuse_code(const char* name, const char* what, DWORD code) {
    char buf[96];
    snprintf(buf, sizeof buf, "%s (Windows error %lu)", what, (unsigned long)code);
    refuse(name, buf);
}

static void attach(void) {
    char name[300];
    libsh_win_object_name(name, sizeof name);
    HANDLE h = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
    if (!h) {
        refuse_code(name, "cannot be opened", GetLastError());
        return;
    }
    void* map = MapViewOfFile(h, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    const DWORD map_err = GetLastError();
    CloseHandle(h); /* the view keeps the mapping */
    if (!map) {
        refuse_code(name, "cannot be mapped", map_err);
        return;
    }
    /* A view covers whole pages: the region is the object's size rounded up, never less. */
    MEMORY_BASIC_INFORMATION mbi;
    const size_t size = VirtualQuery(map, &mbi, sizeof mbi) ? (size_t)mbi.RegionSize : 0;
    const char* why = NULL;
    char buf[160];
    struct libsh_header hd;
    if (size < sizeof hd) {
        why = "shorter than its header";
    } else {
        memcpy(&hd, map, sizeof hd);
        if (memcmp(hd.magic, LIBSH_MAGIC, sizeof hd.magic) != 0) {
            why = "not a variable table (bad magic)";
        } else if (hd.version != LIBSH_VERSION) {
            snprintf(buf, sizeof buf, "unknown version %u", hd.version);
            why = buf;
        } else if (hd.header_size != sizeof(struct libsh_header)) {
            snprintf(buf, sizeof buf, "header size %u, expected %u", hd.header_size,
                     (unsigned)sizeof(struct libsh_header));
            why = buf;
        } else if (hd.item_size != sizeof(struct libsh_item)) {
            snprintf(buf, sizeof buf, "record size %u, this library lays out %u", hd.item_size,
                     (unsigned)sizeof(struct libsh_item));
            why = buf;
        } else if (hd.count > (size - sizeof(struct libsh_header)) / sizeof(struct libsh_item) ||
                   hd.count > INT32_MAX) {
            snprintf(buf, sizeof buf, "%u records do not fit in %llu bytes", hd.count, (unsigned long long)size);
            why = buf;
        }
    }
    if (why) {
        refuse(name, why);
        UnmapViewOfFile(map);
        return;
    }
    view = map;
    items = (struct libsh_item*)((char*)map + sizeof(struct libsh_header));
    item_count = (int32_t)hd.count;
}

static void detach(void) {
    if (view) UnmapViewOfFile(view);
    view = NULL;
    items = NULL;
    item_count = 0;
}

LIBSH_EXPORT int32_t LibShGetItemSize(void) { return (int32_t)sizeof(struct libsh_item); }

LIBSH_EXPORT void LibShOpen(void) {
    AcquireSRWLockExclusive(&lock);
    ++open_calls;
    if (opens++ == 0) attach();
    ReleaseSRWLockExclusive(&lock);
}

LIBSH_EXPORT void* LibShGetPointer(void) {
    AcquireSRWLockShared(&lock);
    void* p = items;
    ReleaseSRWLockShared(&lock);
    return p;
}

LIBSH_EXPORT int32_t LibShGetNumberOfItems(void) {
    AcquireSRWLockShared(&lock);
    int32_t n = item_count;
    ReleaseSRWLockShared(&lock);
    return n;
}

LIBSH_EXPORT void LibShClose(void) {
    AcquireSRWLockExclusive(&lock);
    ++close_calls;
    if (opens > 0 && --opens == 0) detach();
    ReleaseSRWLockExclusive(&lock);
}

/* For tests: how often LibShOpen and LibShClose were called since the library was loaded. */
LIBSH_EXPORT int libsh_standin_open_calls(void) {
    AcquireSRWLockShared(&lock);
    int n = open_calls;
    ReleaseSRWLockShared(&lock);
    return n;
}

LIBSH_EXPORT int libsh_standin_close_calls(void) {
    AcquireSRWLockShared(&lock);
    int n = close_calls;
    ReleaseSRWLockShared(&lock);
    return n;
}
