/* The C library calls the LZMA SDK encoder and its match finder make; the kernel supplies
   them. */
#ifndef JFFS2_LZMA_SDK_STRING_H
#define JFFS2_LZMA_SDK_STRING_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
void *memcpy(void *dest, const void *src, size_t n);
void *memmove(void *dest, const void *src, size_t n);
#ifdef __cplusplus
}
#endif
#endif
