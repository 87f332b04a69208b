// The kernel's user addresses are the library's: the library sits below the kernel.
#pragma once

#include <lib/user_ptr.h>
