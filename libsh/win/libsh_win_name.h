/* The Windows name of the stand-in's shared-memory object, shared by the library and by the
 * programs that create the table: $LIBSH_NAME or "/libsh", as on Linux, turned into a named file
 * mapping of the session namespace ("/libsh" -> "Local\libsh"). A backslash cannot stand inside
 * a mapping's own name, so any other one becomes "_". */
#ifndef LIBSH_WIN_NAME_H
#define LIBSH_WIN_NAME_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libsh_layout.h"

static inline void libsh_win_mapping_name(const char* name, char* out, size_t size) {
    while (*name == '/') ++name;
    int n = snprintf(out, size, "Local\\%s", name);
    if (n < 0) out[0] = 0;
    for (char* p = out + 6; *p; ++p)
        if (*p == '\\') *p = '_';
}

static inline void libsh_win_object_name(char* out, size_t size) {
    const char* env = getenv(LIBSH_NAME_ENV);
    libsh_win_mapping_name(env && *env ? env : LIBSH_DEFAULT_NAME, out, size);
}

#endif /* LIBSH_WIN_NAME_H */
