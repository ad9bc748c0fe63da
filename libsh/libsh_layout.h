/* Layout of the shared-memory object behind the stand-in libsh, shared by the library (which
 * only opens and maps it) and by the programs that create and fill it (the control-system
 * emulator, test fixtures).
 *
 * The object is one POSIX shared-memory object: a fixed header, then `count` records of
 * `item_size` bytes each, one after another with no gap. All fields are native little-endian.
 */
#ifndef LIBSH_LAYOUT_H
#define LIBSH_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Environment variable naming the shared-memory object; without it LIBSH_DEFAULT_NAME is used.
 * A name without a leading "/" gets one. */
#define LIBSH_NAME_ENV "LIBSH_NAME"
#define LIBSH_DEFAULT_NAME "/libsh"

#define LIBSH_MAGIC "KELSHTB" /* 7 characters and the NUL: 8 bytes */
#define LIBSH_VERSION 1u

/* The C long of a record's `length` field and of an "L" cell. A build that defines
 * LIBSH_ITEM_LONG32 lays records out as a 32-bit-long platform does (328 bytes). */
#ifdef LIBSH_ITEM_LONG32
typedef int32_t libsh_long;
#else
typedef int64_t libsh_long;
#endif

struct libsh_header {
    char magic[8];        /* LIBSH_MAGIC, written last when the object is created */
    uint32_t version;     /* LIBSH_VERSION */
    uint32_t header_size; /* sizeof(struct libsh_header): where the first record starts */
    uint32_t item_size;   /* sizeof(struct libsh_item) of the writer */
    uint32_t count;       /* number of records */
    uint64_t reserved;
};

struct libsh_item {
    char name[256];    /* UTF-8, NUL-terminated when shorter than 256 bytes */
    char type;         /* type code: B O H (u8), M (i16), W (u16), L (long), D (double), $ (text) */
    libsh_long length; /* width of the value in bytes; informative */
    unsigned char data[64];
};

#ifdef __cplusplus
static_assert(sizeof(libsh_header) == 32, "header layout");
#ifdef LIBSH_ITEM_LONG32
static_assert(sizeof(libsh_item) == 328 && offsetof(libsh_item, data) == 264, "32-bit long record layout");
#else
static_assert(sizeof(libsh_item) == 336 && offsetof(libsh_item, data) == 272, "64-bit long record layout");
#endif
#else
_Static_assert(sizeof(struct libsh_header) == 32, "header layout");
#ifdef LIBSH_ITEM_LONG32
_Static_assert(sizeof(struct libsh_item) == 328, "32-bit long record layout");
#else
_Static_assert(sizeof(struct libsh_item) == 336, "64-bit long record layout");
#endif
#endif

/* Bytes of an object holding `count` records. */
static inline size_t libsh_object_size(uint32_t count) {
    return sizeof(struct libsh_header) + (size_t)count * sizeof(struct libsh_item);
}

#ifdef __cplusplus
}
#endif

#endif /* LIBSH_LAYOUT_H */
