// Services of subsystems that the page cache calls and that are not built yet: page-fault
// disabling and the working-set detection of reclaim. Each is referenced weakly and tested
// before the call; the comments say what happens without it. Dirty accounting, writeback
// and readahead (mm/writeback) and the file times and set-user-ID removal of the VFS
// attribute code are always linked and called through their headers.
#pragma once

#include <kernel/attr.h>
#include <kernel/types.h>
#include <kernel/writeback.h>

namespace kernel {

struct address_space;
struct file;
struct page;
struct path;

// Page-fault disabling (the fault handler's): without it a fault inside the atomic copy of
// a write is served like any other, and a write whose source is a not yet faulted view of
// the very page being written would wait on its own page lock. The source is faulted in
// just before the copy, so that needs the page to be evicted in between.
[[gnu::weak]] void pagefault_disable();
[[gnu::weak]] void pagefault_enable();

// Working-set detection.
[[gnu::weak]] void workingset_activate_note(page *pg);

// Buffer heads: the private data of a page is its ring of buffers, which a mapping without
// its own invalidatepage or releasepage has dropped by the buffer cache's forms.
[[gnu::weak]] void block_invalidatepage(page *pg, unsigned offset, unsigned length);
[[gnu::weak]] int try_to_free_buffers(page *pg);

namespace filemap_services {

inline void
workingset_activation(page *pg)
{
	if (workingset_activate_note)
		workingset_activate_note(pg);
}

} // namespace filemap_services

} // namespace kernel
