// Error pointers are the library's (lib/err.h); kernel code keeps its include line.
#pragma once

#include <lib/err.h>
