// The scatter walk: the crypto layer's cursor over a scatter list, page by page, and the
// copies between a list and a linear buffer built on it. No locks: the caller owns the
// list; between map and unmap the walker must not sleep.
#include <crypto/scatterwalk.h>
#include <kernel/mm/page.h>
#include <kernel/mm/pagefault.h>
#include <kernel/printk/panic.h>
#include <lib/string.h>

#include "walk_pages.h"

namespace kernel {

scatterlist *
scatterwalk_sg_next(scatterlist *sg)
{
	if (sg_is_last(sg))
		return nullptr;
	scatterlist *next = sg + 1;
	// A zero-length element is a link to the next chunk, whatever its marks say.
	return next->length ? next : sg_chain_ptr(next);
}

void
scatterwalk_start(scatter_walk *walk, scatterlist *entry)
{
	if (!entry->length)
		panic("crypto: scatter walk started on an empty entry\n");
	walk->sg = entry;
	walk->offset = entry->offset;
}

unsigned int
scatterwalk_pagelen(const scatter_walk *walk)
{
	unsigned int in_entry = walk->sg->offset + walk->sg->length - walk->offset;
	unsigned int in_page = PAGE_SIZE - (walk->offset & (PAGE_SIZE - 1));
	return in_entry < in_page ? in_entry : in_page;
}

page *
scatterwalk_page(const scatter_walk *walk)
{
	// Page descriptors of one entry are consecutive: step by address and back.
	u8 *base = static_cast<u8 *>(page_address(sg_page(walk->sg)));
	return virt_to_page(base + (walk->offset & ~(PAGE_SIZE - 1)));
}

unsigned int
scatterwalk_page_offset(const scatter_walk *walk)
{
	return walk->offset & (PAGE_SIZE - 1);
}

// Memory is mapped for good, so mapping is only the address and the atomic section.
void *
scatterwalk_map(scatter_walk *walk)
{
	pagefault_disable();
	u8 *base = static_cast<u8 *>(page_address(sg_page(walk->sg)));
	return base + walk->offset;
}

void
scatterwalk_unmap(void *)
{
	pagefault_enable();
}

static void
scatterwalk_page_done(scatter_walk *walk, int out, int more)
{
	// Only a page that a byte of the entry was written to needs the flush.
	if (out && walk->offset > walk->sg->offset) {
		u8 *base = static_cast<u8 *>(page_address(sg_page(walk->sg)));
		walk_pages::flush_written_page(base + walk->offset - 1);
	}
	if (!more)
		return;
	walk->offset = (walk->offset + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
	if (walk->offset >= walk->sg->offset + walk->sg->length) {
		scatterlist *next = scatterwalk_sg_next(walk->sg);
		if (next)
			scatterwalk_start(walk, next);
	}
}

void
scatterwalk_done(scatter_walk *walk, int out, int more)
{
	bool inside_page = walk->offset & (PAGE_SIZE - 1);
	bool entry_left = walk->offset < walk->sg->offset + walk->sg->length;
	if (!more || !inside_page || !entry_left)
		scatterwalk_page_done(walk, out, more);
}

void
scatterwalk_copychunks(void *buf, scatter_walk *walk, size_t count, int out)
{
	auto *cursor = static_cast<u8 *>(buf);
	for (;;) {
		unsigned int len = scatterwalk_pagelen(walk);
		if (len > count)
			len = count;
		u8 *vaddr = static_cast<u8 *>(scatterwalk_map(walk));
		if (out)
			memcpy(vaddr, cursor, len);
		else
			memcpy(cursor, vaddr, len);
		scatterwalk_unmap(vaddr);
		scatterwalk_advance(walk, len);
		if (count == len)
			break;
		cursor += len;
		count -= len;
		scatterwalk_page_done(walk, out, 1);
	}
}

void
scatterwalk_map_and_copy(void *buf, scatterlist *sg, unsigned int start, unsigned int count,
			 int out)
{
	if (!count)
		return;
	while (sg && start >= sg->length) {
		start -= sg->length;
		sg = scatterwalk_sg_next(sg);
	}
	// Fewer bytes listed than asked for: nothing to copy into or out of.
	if (!sg)
		return;
	scatter_walk walk;
	scatterwalk_start(&walk, sg);
	scatterwalk_advance(&walk, start);
	scatterwalk_copychunks(buf, &walk, count, out);
	scatterwalk_done(&walk, out, 0);
}

int
scatterwalk_bytes_sglen(scatterlist *sg, int count)
{
	if (!sg || count < static_cast<int>(sg->length))
		return -1;
	int entries = 0;
	long sum = 0;
	for (; sg; sg = scatterwalk_sg_next(sg)) {
		entries++;
		sum += sg->length;
		if (sum >= count)
			return entries;
	}
	return -1;
}

} // namespace kernel
