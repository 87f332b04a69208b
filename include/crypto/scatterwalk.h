// The crypto layer's cursor over a scatter list: an entry and an absolute offset that grows
// through it, with mapping one page's piece at a time and copying between a list and a
// linear buffer. The crypto layer follows lists its own way: an entry with the end mark is
// the last, and an entry of length zero is a chain link to the next chunk. No locks: the
// caller owns the list; a mapped piece is an atomic section until it is unmapped.
#pragma once

#include <kernel/mm/page.h>
#include <kernel/mm/scatterlist.h>

namespace kernel {

struct scatter_walk {
	scatterlist *sg;		// current entry
	unsigned int offset;		// from the entry's page start, not from the entry's offset
};

// The entry after sg by the crypto rule, or null after the last.
[[nodiscard]] scatterlist *scatterwalk_sg_next(scatterlist *sg);

// entry->length must be non-zero (fatal otherwise).
void scatterwalk_start(scatter_walk *walk, scatterlist *entry);
// Bytes that can be reached through one mapping: to the end of the entry or the page.
[[nodiscard]] unsigned int scatterwalk_pagelen(const scatter_walk *walk);
// Page of the current byte and the position inside it.
[[nodiscard]] page *scatterwalk_page(const scatter_walk *walk);
[[nodiscard]] unsigned int scatterwalk_page_offset(const scatter_walk *walk);
// The address of the current byte; page faults stay disabled until scatterwalk_unmap.
[[nodiscard]] void *scatterwalk_map(scatter_walk *walk);
void scatterwalk_unmap(void *vaddr);

inline void
scatterwalk_advance(scatter_walk *walk, unsigned int nbytes)
{
	walk->offset += nbytes;
}

// Ends the work on the current page (flushing it when written, out != 0) when the walk
// leaves it; with more, moves to the next page or entry.
void scatterwalk_done(scatter_walk *walk, int out, int more);
// count bytes between buf and the list at the walk (out != 0: buffer into the list).
void scatterwalk_copychunks(void *buf, scatter_walk *walk, size_t count, int out);
// count bytes between buf and the list from byte start of the list.
void scatterwalk_map_and_copy(void *buf, scatterlist *sg, unsigned int start,
			      unsigned int count, int out);
// The number of entries that hold the first count bytes, or -1 when the list ends first
// or count is below the first entry's length.
[[nodiscard]] int scatterwalk_bytes_sglen(scatterlist *sg, int count);

} // namespace kernel
