// Atomic counters and pointer exchanges are the library's (lib/atomic.h); kernel code keeps
// its include line.
#pragma once

#include <lib/atomic.h>
