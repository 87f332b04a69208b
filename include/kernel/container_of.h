// container_of is the library's: the library sits below the kernel.
#pragma once

#include <lib/container_of.h>
