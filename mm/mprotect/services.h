// What these calls use of other subsystems: files, fsync, the page cache behind a file,
// backing devices, dirty accounting, memory locking, shared memory and the swap cache.
#pragma once

#include <kernel/backing_dev.h>
#include <kernel/cond_resched.h>
#include <kernel/file.h>
#include <kernel/mlock.h>
#include <kernel/mm.h>
#include <kernel/pagemap.h>
#include <kernel/shmem_fs.h>
#include <kernel/swap.h>
#include <kernel/sync.h>
#include <kernel/task_ident.h>
#include <kernel/writeback.h>

namespace kernel {

inline void
resched_offer()
{
	(void)_cond_resched();
}

} // namespace kernel
