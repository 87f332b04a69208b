// Multi-page I/O: reading and writing whole pages of a file through one bio per run of
// pages whose device blocks are contiguous, mapping blocks with the file system's get_block
// and falling back to the buffer-head paths for any page they cannot handle.
#pragma once

#include <kernel/block/buffer_head.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct address_space;
struct page;
struct writeback_control;

// The readpages body: takes count pages from the tail of pages (lowest index there), adds
// each to the mapping and reads it; the list is empty afterwards. 0.
[[nodiscard]] int mpage_readpages(address_space *mapping, list_link *pages, unsigned count,
				  get_block_t get_block);
// Reads one locked page. 0 (errors reach the page's error flag).
int mpage_readpage(page *pg, get_block_t get_block);
// The writepages body (the generic one without get_block): 0 or an error.
[[nodiscard]] int mpage_writepages(address_space *mapping, writeback_control *wbc,
				   get_block_t get_block);
// Writes one locked page: 0, -EAGAIN when it needs the buffer-head path (page still locked
// and dirty), or an error.
[[nodiscard]] int mpage_writepage(page *pg, get_block_t get_block, writeback_control *wbc);

} // namespace kernel
