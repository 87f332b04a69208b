// The board's error numbers in a host test, as kEINVAL and so on: the host's C library owns
// the plain names, as macros of the host's own numbers.
#pragma once

#include <uapi/errno.h>

#define KERNEL_ERRNO_HOST_NAME(name, number) k##name = number,
enum : int { UAPI_ERRNO_NUMBERS(KERNEL_ERRNO_HOST_NAME) };
#undef KERNEL_ERRNO_HOST_NAME
