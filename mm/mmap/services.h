// What the mapping code uses of other subsystems: page-table ranges, reverse mapping, files,
// the LRU batches, swap and memory locking.
#pragma once

#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/mm/mlock.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/swap.h>

namespace kernel {

inline void
file_put_if(file *f)
{
	if (f)
		fput(f);
}

} // namespace kernel
