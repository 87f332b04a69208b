// Services of subsystems these calls use that are not built yet: memory locking, the
// shared-memory test of a mapping and the swap cache. Each is referenced weakly and tested
// before the call; the comments say what happens without it. Files, fsync, the page cache
// behind a file, backing devices and dirty accounting are always linked and called
// through their headers.
#pragma once

#include <kernel/backing_dev.h>
#include <kernel/cond_resched.h>
#include <kernel/file.h>
#include <kernel/mm.h>
#include <kernel/pagemap.h>
#include <kernel/sync.h>
#include <kernel/task_ident.h>
#include <kernel/writeback.h>

namespace kernel {

struct address_space;

// Memory locking: without it no area is ever locked, so nothing needs faulting in or
// unlocking.
[[gnu::weak]] long mm_fault_in_range(u32 start, u32 length, bool ignore_errors);
[[gnu::weak]] void area_munlock_range(vm_area_struct *area, u32 start, u32 end);

// Whether a mapping belongs to shared memory, whose swapped-out pages the page cache keeps
// as markers (bit 1 set); without it no marker is looked up in the swap cache.
[[gnu::weak]] bool mapping_is_shmem(address_space *mapping);

// The swap cache: without swap no entry names a slot.
[[gnu::weak]] page *swap_cache_lookup(u32 swap_value);
[[gnu::weak]] void swap_slot_release_cached(u32 swap_value);

inline void
resched_offer()
{
	(void)_cond_resched();
}

} // namespace kernel
