#pragma once
// <windows.h> without its min/max macros (they break std::min/std::max) and without the rarely
// used parts of the API. The library's sources include this, never <windows.h> directly.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
