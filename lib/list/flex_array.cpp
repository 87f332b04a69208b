// The flexible array: where element nr lives (in the head's data bytes or in a part), and
// the allocation, filling and freeing of parts. A part starts filled with the free pattern
// unless the caller asked for zeroed memory; shrinking frees parts that hold nothing else.
#include <lib/list/flex_array.h>

#include <uapi/errno.h>
#include <lib/div64.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Position of the highest set bit, counting from 1; 0 for 0.
unsigned
fls32(u32 x)
{
	return x ? 32 - __builtin_clz(x) : 0;
}

flex_array_reciprocal
reciprocal_of(u32 d)
{
	unsigned l = fls32(d - 1);
	u64 m = div_u64((u64(1) << 32) * ((u64(1) << l) - d), d) + 1;

	return {static_cast<u32>(m), static_cast<u8>(l < 1 ? l : 1),
		static_cast<u8>(l > 1 ? l - 1 : 0)};
}

unsigned
reciprocal_divide(u32 n, flex_array_reciprocal r)
{
	u32 t = static_cast<u32>((u64(n) * r.m) >> 32);
	return (t + ((n - t) >> r.sh1)) >> r.sh2;
}

bool
elements_fit_in_base(const flex_array *fa)
{
	return u64(unsigned(fa->element_size)) * fa->total_nr_elements <= FLEX_ARRAY_BASE_BYTES;
}

unsigned
part_of(const flex_array *fa, unsigned nr)
{
	return reciprocal_divide(nr, fa->reciprocal_elems);
}

size_t
offset_in_part(const flex_array *fa, unsigned nr, unsigned part)
{
	return size_t(nr - part * fa->elems_per_part) * unsigned(fa->element_size);
}

// The element's bytes, or null when its part was never allocated.
u8 *
element_address(flex_array *fa, unsigned nr)
{
	if (elements_fit_in_base(fa))
		return fa->data + size_t(nr) * unsigned(fa->element_size);
	unsigned p = part_of(fa, nr);
	flex_array_part *part = fa->parts[p];
	return part ? part->elements + offset_in_part(fa, nr, p) : nullptr;
}

// The part with number p, allocating it when missing; null when memory runs out.
flex_array_part *
flex_array_part_alloc(flex_array *fa, unsigned p, gfp_t flags)
{
	flex_array_part *part = fa->parts[p];
	if (part)
		return part;
	part = static_cast<flex_array_part *>(__kmalloc(sizeof(*part), flags));
	if (!part)
		return nullptr;
	// Filled here whatever the allocator does with the zero flag, so the pattern is exact.
	memset(part, (flags & FLEX_ARRAY_GFP_ZERO) ? 0 : FLEX_ARRAY_FREE, sizeof(*part));
	fa->parts[p] = part;
	return part;
}

bool
part_is_free(const flex_array_part *part)
{
	return !memchr_inv(part->elements, FLEX_ARRAY_FREE, sizeof(part->elements));
}

} // namespace

flex_array *
flex_array_alloc(int element_size, unsigned total, gfp_t flags)
{
	unsigned elems_per_part = 0;
	if (element_size > 0)
		elems_per_part = unsigned(FLEX_ARRAY_PART_SIZE) / unsigned(element_size);
	if (element_size < 0 || u64(total) > u64(FLEX_ARRAY_NR_PARTS) * elems_per_part)
		return nullptr;

	auto *fa = static_cast<flex_array *>(__kmalloc(sizeof(flex_array), flags));
	if (!fa)
		return nullptr;
	memset(fa, 0, sizeof(*fa));
	fa->element_size = element_size;
	fa->total_nr_elements = total;
	fa->elems_per_part = elems_per_part;
	if (elems_per_part)
		fa->reciprocal_elems = reciprocal_of(elems_per_part);
	if (elements_fit_in_base(fa) && !(flags & FLEX_ARRAY_GFP_ZERO))
		memset(fa->data, FLEX_ARRAY_FREE, sizeof(fa->data));
	return fa;
}

void
flex_array_free_parts(flex_array *fa)
{
	if (elements_fit_in_base(fa))
		return;
	for (unsigned p = 0; p < FLEX_ARRAY_NR_PARTS; p++) {
		kfree(fa->parts[p]);
		fa->parts[p] = nullptr;
	}
}

void
flex_array_free(flex_array *fa)
{
	flex_array_free_parts(fa);
	kfree(fa);
}

int
flex_array_put(flex_array *fa, unsigned nr, const void *src, gfp_t flags)
{
	if (nr >= fa->total_nr_elements)
		return -ENOSPC;
	if (!fa->element_size)
		return 0;

	u8 *dst;
	if (elements_fit_in_base(fa)) {
		dst = element_address(fa, nr);
	} else {
		unsigned p = part_of(fa, nr);
		flex_array_part *part = flex_array_part_alloc(fa, p, flags);
		if (!part)
			return -ENOMEM;
		dst = part->elements + offset_in_part(fa, nr, p);
	}
	memcpy(dst, src, unsigned(fa->element_size));
	return 0;
}

int
flex_array_clear(flex_array *fa, unsigned nr)
{
	if (nr >= fa->total_nr_elements)
		return -ENOSPC;
	if (!fa->element_size)
		return 0;
	u8 *element = element_address(fa, nr);
	if (!element)
		return -EINVAL;
	memset(element, FLEX_ARRAY_FREE, unsigned(fa->element_size));
	return 0;
}

void *
flex_array_get(flex_array *fa, unsigned nr)
{
	if (!fa->element_size || nr >= fa->total_nr_elements)
		return nullptr;
	return element_address(fa, nr);
}

void *
flex_array_get_ptr(flex_array *fa, unsigned nr)
{
	auto *element = static_cast<void **>(flex_array_get(fa, nr));
	return element ? *element : nullptr;
}

int
flex_array_prealloc(flex_array *fa, unsigned start, unsigned count, gfp_t flags)
{
	if (!start && !count)
		return 0;
	if (start >= fa->total_nr_elements)
		return -ENOSPC;
	if (!count)
		return 0;
	unsigned end = start + count - 1;
	if (end < start || end >= fa->total_nr_elements)
		return -ENOSPC;
	if (!fa->element_size || elements_fit_in_base(fa))
		return 0;

	unsigned last = part_of(fa, end);
	for (unsigned p = part_of(fa, start); p <= last; p++)
		if (!flex_array_part_alloc(fa, p, flags))
			return -ENOMEM;
	return 0;
}

int
flex_array_shrink(flex_array *fa)
{
	if (!fa->total_nr_elements || !fa->element_size || elements_fit_in_base(fa))
		return 0;

	int freed = 0;
	for (unsigned p = 0; p < FLEX_ARRAY_NR_PARTS; p++) {
		flex_array_part *part = fa->parts[p];
		if (part && part_is_free(part)) {
			fa->parts[p] = nullptr;
			kfree(part);
			freed++;
		}
	}
	return freed;
}

} // namespace kernel
