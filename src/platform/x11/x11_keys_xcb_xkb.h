// xcb/xkb.h names a member `explicit`, a C++ keyword: include it through
// here, with the name changed for this header only.
#pragma once

#define explicit explicit_  // NOLINT
#include <xcb/xkb.h>
#undef explicit
