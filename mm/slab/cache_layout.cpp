// Cache layout: how many slots of what size fit a slab of which order, where each slab's
// index array lives (on the slab, before the objects, or off it in a kmalloc object), and
// how far consecutive slabs shift their first object (colouring) so that they do not all
// compete for the same cache lines.
#include <kernel/errno.h>
#include <kernel/mm/page.h>
#include <kernel/printk/panic.h>

#include "slab_cache.h"

namespace kernel {

namespace {

constexpr u32 slab_bytes_max = u32(PAGE_SIZE) << SLAB_ORDER_MAX;
// Objects at least this large keep their index arrays off the slab once kmalloc can hold
// them, so that the arrays do not eat into slabs of few large objects.
constexpr u32 off_slab_threshold = 128;

constexpr u32
round_up(u32 value, u32 to)
{
	return (value + to - 1) / to * to;
}

struct order_fit {
	u32 objects;
	u32 index_bytes;
};

// How many slots of slot bytes fit slab_bytes with (on-slab) their index array.
order_fit
objects_in(u32 slab_bytes, u32 slot, u32 align, bool off_slab)
{
	if (off_slab)
		return {slab_bytes / slot, 0};
	u32 n = slab_bytes / (slot + 1);
	if (slab_bytes - n * slot < round_up(n, align))
		n--;
	return {n, round_up(n, align)};
}

} // namespace

u32
cache_alignment(unsigned long flags, u32 align, u32 size)
{
	if (flags & CACHE_FLAG_LINE_ALIGN) {
		u32 line = SLAB_LINE_SIZE;
		while (size <= line / 2)
			line /= 2;
		if (line > align)
			align = line;
	}
	if (align < 8)
		return 8;
	return round_up(align, 4);
}

slab_geometry
slab_geometry_compute(u32 size, u32 align, u32 flags, bool off_slab_allowed, unsigned order_limit)
{
	slab_geometry g{};
	if (size > slab_bytes_max || align > slab_bytes_max)
		return g;
	size = round_up(size, 4);
	if (align < 4)
		align = 4;
	if (size >= off_slab_threshold && off_slab_allowed && !(flags & CACHE_FLAG_NO_LEAK_TRACE))
		flags |= CACHE_FLAG_OFF_SLAB;
	size = round_up(size, align);
	if (size < 16)
		size = round_up(16, align);
	bool off_slab = flags & CACHE_FLAG_OFF_SLAB;

	for (unsigned order = 0; order <= SLAB_ORDER_MAX; order++) {
		u32 slab_bytes = u32(PAGE_SIZE) << order;
		order_fit fit = objects_in(slab_bytes, size, align, off_slab);
		if (!fit.objects)
			continue;
		// One index byte per object; an off-slab array must fit its own kmalloc class.
		if (fit.objects > SLAB_MAX_OBJECTS || (off_slab && fit.objects > size))
			break;
		g.objperslab = fit.objects;
		g.slab_order = order;
		g.leftover = slab_bytes - fit.objects * size - fit.index_bytes;
		if ((flags & CACHE_FLAG_RECLAIMABLE) || order >= order_limit ||
		    g.leftover * 8 <= slab_bytes)
			break;
	}
	if (!g.objperslab)
		return g;

	g.index_array_size = round_up(g.objperslab, align);
	if (off_slab && g.leftover >= g.index_array_size) {
		flags &= ~CACHE_FLAG_OFF_SLAB;
		g.leftover -= g.index_array_size;
	} else if (off_slab) {
		g.index_array_size = g.objperslab;
	}
	g.flags = flags;
	g.slot_size = size;
	g.align = align;
	g.colour_step = align > SLAB_LINE_SIZE ? align : SLAB_LINE_SIZE;
	g.colour_count = g.leftover / g.colour_step;
	return g;
}

int
slab_layout_compute(kmem_cache *cache, unsigned long flags)
{
	u32 align = cache->align > 4 ? u32(cache->align) : 4;
	slab_geometry g = slab_geometry_compute(cache->objsize, align, u32(flags), !slab_early_boot,
						slab_max_order);
	if (!g.objperslab)
		return -E2BIG;

	cache->align = int(g.align);
	cache->objperslab = g.objperslab;
	cache->slab_order = g.slab_order;
	cache->colour_step = g.colour_step;
	cache->colour_count = g.colour_count;
	cache->index_array_size = g.index_array_size;
	cache->flags = g.flags;
	cache->slab_page_flags = __GFP_COMP;
	cache->objsize = g.slot_size;
	cache->size_reciprocal = reciprocal_value(g.slot_size);
	if (g.flags & CACHE_FLAG_OFF_SLAB) {
		cache->index_array_cache = kmalloc_size_class(g.index_array_size, 0);
		// Off-slab layouts are chosen only once the kmalloc classes that hold them exist.
		if (ZERO_OR_NULL_PTR(cache->index_array_cache))
			panic("slab: no kmalloc class for the %u-byte index arrays of %s",
			      g.index_array_size, cache->name ? cache->name : "(unnamed)");
	}

	int err = slab_cpu_cache_setup(cache, slab_allocator_ready() ? GFP_KERNEL : GFP_NOWAIT);
	if (err) {
		// No slab exists yet: only the arrays and the node record may have been made.
		(void)slab_cache_teardown(cache);
		return err;
	}
	return 0;
}

} // namespace kernel
