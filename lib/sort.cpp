// Heap sort on byte offsets, so that any element size works without allocation, and binary
// search.
#include <lib/sort.h>

namespace kernel {

void
sort_swap_u32(void *a, void *b, int)
{
	u32 t = *static_cast<u32 *>(a);
	*static_cast<u32 *>(a) = *static_cast<u32 *>(b);
	*static_cast<u32 *>(b) = t;
}

void
sort_swap_bytes(void *a, void *b, int size)
{
	u8 *x = static_cast<u8 *>(a), *y = static_cast<u8 *>(b);
	for (int i = 0; i < size; i++) {
		u8 t = x[i];
		x[i] = y[i];
		y[i] = t;
	}
}

namespace {

struct heap {
	u8 *base;
	size_t size;
	cmp_func cmp;
	swap_func swap;

	u8 *at(size_t offset) const { return base + offset; }

	// Moves the element at byte offset r down until both children are not greater; n is
	// the heap's end in bytes.
	void sift_down(size_t r, size_t n) const
	{
		for (size_t c; (c = r * 2 + size) < n; r = c) {
			if (c + size < n && cmp(at(c), at(c + size)) < 0)
				c += size;
			if (cmp(at(r), at(c)) >= 0)
				return;
			swap(at(r), at(c), int(size));
		}
	}
};

} // namespace

void
sort(void *base, size_t num, size_t size, cmp_func cmp, swap_func swap)
{
	if (num < 2)
		return;
	if (!swap)
		swap = size == 4 ? sort_swap_u32 : sort_swap_bytes;
	heap h{static_cast<u8 *>(base), size, cmp, swap};
	size_t n = num * size;
	for (size_t i = (num / 2) * size; i > 0;) {
		i -= size;
		h.sift_down(i, n);
	}
	for (size_t i = n - size; i > 0; i -= size) {
		swap(h.at(0), h.at(i), int(size));
		h.sift_down(0, i);
	}
}

void *
bsearch(const void *key, const void *base, size_t num, size_t size, cmp_func cmp)
{
	const u8 *elements = static_cast<const u8 *>(base);
	size_t start = 0, end = num;
	while (start < end) {
		size_t mid = start + (end - start) / 2;
		int result = cmp(key, elements + mid * size);
		if (result < 0)
			end = mid;
		else if (result > 0)
			start = mid + 1;
		else
			return const_cast<u8 *>(elements + mid * size);
	}
	return nullptr;
}

} // namespace kernel
