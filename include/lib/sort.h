// In-place heap sort of an array and binary search of a sorted one.
#pragma once

#include <lib/types.h>

namespace kernel {

using cmp_func = int (*)(const void *a, const void *b);
using swap_func = void (*)(void *a, void *b, int size);

// Sorts num elements of size bytes ascending by cmp. A null swap exchanges whole 32-bit
// words for size 4 and bytes otherwise. Not stable; no allocation.
void sort(void *base, size_t num, size_t size, cmp_func cmp, swap_func swap);
void sort_swap_u32(void *a, void *b, int size);
void sort_swap_bytes(void *a, void *b, int size);

// An element of the sorted array equal to key (cmp(key, element) == 0), or null.
void *bsearch(const void *key, const void *base, size_t num, size_t size, cmp_func cmp);

} // namespace kernel
