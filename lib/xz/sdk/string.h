/* The one C library call the LZMA SDK decoder makes; the kernel supplies memcpy. */
#ifndef XZ_SDK_STRING_H
#define XZ_SDK_STRING_H
#include <stddef.h>
#ifdef __cplusplus
extern "C"
#endif
void *memcpy(void *dest, const void *src, size_t n);
#endif
