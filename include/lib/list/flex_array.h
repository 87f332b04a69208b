// flex_array: a large array of fixed-size elements made of page-sized parts, so that no
// large contiguous allocation is needed. The head is one 4096-byte block; when all elements
// fit in its 4076 data bytes they live there, otherwise the same bytes hold up to 1019
// pointers to 4096-byte parts, allocated on first use. Element bytes never written or
// cleared hold FLEX_ARRAY_FREE (0x6c), which is how flex_array_shrink finds unused parts.
// Not locked: the owner serialises every call. Calls that allocate pass the caller's
// allocation flags on and may sleep when those allow it.
#pragma once

#include <lib/env.h>
#include <lib/types.h>

namespace kernel {

constexpr size_t FLEX_ARRAY_PART_SIZE = 4096;
constexpr size_t FLEX_ARRAY_BASE_BYTES = 4076;
constexpr unsigned FLEX_ARRAY_NR_PARTS = 1019;
constexpr u8 FLEX_ARRAY_FREE = 0x6c;
// The allocation flag that asks for zeroed memory.
constexpr gfp_t FLEX_ARRAY_GFP_ZERO = 0x8000;

// Division by elements_per_part by multiplication: q = (t + ((n - t) >> sh1)) >> sh2 with
// t = (n * m) >> 32.
struct flex_array_reciprocal {
	u32 m;
	u8 sh1;
	u8 sh2;
};

struct flex_array_part {
	u8 elements[FLEX_ARRAY_PART_SIZE];
};

struct flex_array {
	int element_size;
	unsigned total_nr_elements;
	unsigned elems_per_part;
	flex_array_reciprocal reciprocal_elems;
	union {
		u8 data[FLEX_ARRAY_BASE_BYTES];
		flex_array_part *parts[FLEX_ARRAY_NR_PARTS];
	};
};

// On the board the head is exactly one 4096-byte block: five words, then the data bytes
// or the part pointers.
static_assert(sizeof(void *) != 4 || sizeof(flex_array) == FLEX_ARRAY_PART_SIZE);

// A new array, or null when total exceeds 1019 parts' worth of elements or memory runs out.
[[nodiscard]] flex_array *flex_array_alloc(int element_size, unsigned total, gfp_t flags);
// Frees every part (not the head); flex_array_free frees the parts and the head.
void flex_array_free_parts(flex_array *fa);
void flex_array_free(flex_array *fa);
// Copies the element from src into place nr: 0, -ENOSPC (nr out of range), -ENOMEM.
[[nodiscard]] int flex_array_put(flex_array *fa, unsigned nr, const void *src, gfp_t flags);
// Fills element nr with the free pattern: 0, -ENOSPC, -EINVAL (its part does not exist).
[[nodiscard]] int flex_array_clear(flex_array *fa, unsigned nr);
// The element's address, or null when it is out of range or its part does not exist.
[[nodiscard]] void *flex_array_get(flex_array *fa, unsigned nr);
// The pointer stored in element nr, or null when there is no such element.
[[nodiscard]] void *flex_array_get_ptr(flex_array *fa, unsigned nr);
// Allocates the parts for elements start .. start + count - 1: 0, -ENOSPC, -ENOMEM.
[[nodiscard]] int flex_array_prealloc(flex_array *fa, unsigned start, unsigned count, gfp_t flags);
// Frees the parts that hold only the free pattern; returns how many.
int flex_array_shrink(flex_array *fa);

} // namespace kernel
