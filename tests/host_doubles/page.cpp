// Page descriptors and whole pages: a small pool of real frames; anything outside it ends
// the test. Whole pages come from host memory with the kmalloc knobs.
#include "host_doubles.h"

#include <cstdlib>

#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>

namespace {

// The contents are never read: only a descriptor's address counts, as its index in the array is
// the frame number.
struct frame_descriptor {
	kernel::u32 unused[8];
};

frame_descriptor descriptors[host_double::page_frames];
// Frame i belongs to descriptor i. The alignment makes every address from page_address
// page-aligned.
alignas(4096) unsigned char frames[host_double::page_frames][4096];

} // namespace

namespace host_double {

unsigned char *
frame_memory(unsigned long pfn)
{
	if (pfn >= page_frames)
		std::abort();
	return frames[pfn];
}

} // namespace host_double

namespace kernel {

unsigned long
page_to_pfn(const page *pg)
{
	auto *d = reinterpret_cast<const frame_descriptor *>(pg);
	if (d < descriptors || d >= descriptors + host_double::page_frames)
		std::abort();
	// Pointer subtraction counts descriptors, not bytes, so &descriptors[3] gives 3.
	return static_cast<unsigned long>(d - descriptors);
}

page *
pfn_to_page(unsigned long pfn)
{
	if (pfn >= host_double::page_frames)
		std::abort();
	return reinterpret_cast<page *>(&descriptors[pfn]);
}

void *
page_address(const page *pg)
{
	return frames[page_to_pfn(pg)];
}

page *
virt_to_page(const void *addr)
{
	auto *p = static_cast<const unsigned char *>(addr);
	if (p < frames[0] || p >= frames[0] + sizeof(frames))
		std::abort();
	// An address inside a frame finds that frame's descriptor: offset 8200 / 4096 gives frame 2.
	return pfn_to_page(static_cast<unsigned long>(p - frames[0]) / 4096);
}

unsigned long
__get_free_pages(gfp_t, unsigned order)
{
	// With the knob at 1, one call succeeds, the next returns 0 and leaves -1, and later calls
	// succeed again.
	if (host_double::fail_alloc_after >= 0 && host_double::fail_alloc_after-- == 0)
		return 0;
	host_double::live_page_allocations++;
	host_double::last_page_order = order;
	// Order 2 gives 16384 bytes. The block lies outside the frame pool, so virt_to_page aborts on
	// it.
	return reinterpret_cast<unsigned long>(std::aligned_alloc(4096, size_t(4096) << order));
}

void
free_pages(unsigned long addr, unsigned)
{
	if (addr)
		host_double::live_page_allocations--;
	std::free(reinterpret_cast<void *>(addr));
}

} // namespace kernel
