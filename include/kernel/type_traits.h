// The kernel's type traits are the library's: the library sits below the kernel.
#pragma once

#include <lib/type_traits.h>
