// Pinning user pages by walking the page tables without the address-space lock.
#pragma once

#include <kernel/mm/mm_types.h>
#include <kernel/types.h>

namespace kernel {

// The pages of [start, start + count pages) that are present (and writable, for write),
// from the first, with a reference each; stops at the first that is not. 0 when the range
// is not the calling task's to touch. Any context.
int __get_user_pages_fast(u32 start, int count, int write, page **pages);
// The same, then the slow path under mmap_sem for the rest: the number of pages pinned, or
// the slow path's error when it pinned none at all. -EFAULT for a range beyond the task's
// address limit. May sleep.
int get_user_pages_fast(u32 start, int count, int write, page **pages);

} // namespace kernel
