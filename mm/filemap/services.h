// Services of subsystems that the page cache calls and that may not be linked in yet: the
// file times and set-user-ID removal of the VFS attribute code, page-fault disabling and
// the working-set detection of reclaim. Each is referenced weakly and tested before the
// call; the wrappers say what happens without it. Dirty accounting, writeback and
// readahead (mm/writeback) are always linked and called through their headers.
#pragma once

#include <kernel/types.h>
#include <kernel/writeback.h>

namespace kernel {

struct address_space;
struct file;
struct page;
struct path;

// File times and attributes.
[[gnu::weak]] void touch_atime(const path *p);
[[gnu::weak]] int file_update_time(file *f);
[[gnu::weak]] int file_remove_suid(file *f);

// Page-fault disabling (the fault handler's): without it a fault inside the atomic copy of
// a write is served like any other, and a write whose source is a not yet faulted view of
// the very page being written would wait on its own page lock. The source is faulted in
// just before the copy, so that needs the page to be evicted in between.
[[gnu::weak]] void pagefault_disable();
[[gnu::weak]] void pagefault_enable();

// Working-set detection.
[[gnu::weak]] void workingset_activate_note(page *pg);

namespace filemap_services {

inline bool page_dirty_mark(page *pg) { return set_page_dirty(pg); }
inline void throttle_dirtier(address_space *mapping) { balance_dirty_pages_ratelimited(mapping); }
inline void writeback_wait(page *pg) { wait_on_page_writeback(pg); }
inline void stable_page_wait(page *pg) { wait_for_stable_page(pg); }

inline void
access_time_touch(const path *p)
{
	if (touch_atime)
		touch_atime(p);
}

// Without the attribute code the times stay as they were.
inline int
modify_time_update(file *f)
{
	return file_update_time ? file_update_time(f) : 0;
}

// Without the attribute code no set-user-ID bit is ever dropped.
inline int
suid_remove(file *f)
{
	return file_remove_suid ? file_remove_suid(f) : 0;
}

inline void
workingset_activation(page *pg)
{
	if (workingset_activate_note)
		workingset_activate_note(pg);
}

} // namespace filemap_services

} // namespace kernel
