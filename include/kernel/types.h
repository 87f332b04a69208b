// The kernel's fixed-width types are the library's: the library sits below the kernel.
#pragma once

#include <lib/types.h>
