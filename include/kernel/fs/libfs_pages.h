// The page-cache operations of memory file systems: pages exist only in the cache, so a
// page read is a zeroed page and a write only marks its page dirty.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct address_space;
struct file;
struct page;

// Zeroes the page and makes it valid; 0.
int simple_readpage(file *f, page *pg);
// The locked page for a write of len bytes at pos, zeroed around the written range when it
// is new: 0 or -ENOMEM.
[[nodiscard]] int simple_write_begin(file *f, address_space *mapping, s64 pos, unsigned len,
				     unsigned flags, page **pagep, void **fsdata);
// Completes the write: the page valid and dirty, the size grown; returns copied.
[[nodiscard]] int simple_write_end(file *f, address_space *mapping, s64 pos, unsigned len,
				   unsigned copied, page *pg, void *fsdata);

} // namespace kernel
