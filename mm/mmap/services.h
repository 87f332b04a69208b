// What the mapping code uses of other subsystems: page-table ranges, reverse mapping, files,
// the LRU batches, swap and memory locking.
#pragma once

#include <kernel/fdtable.h>
#include <kernel/file.h>
#include <kernel/mlock.h>
#include <kernel/mm.h>
#include <kernel/pgtable_range.h>
#include <kernel/rmap.h>
#include <kernel/swap.h>

namespace kernel {

inline void
file_put_if(file *f)
{
	if (f)
		fput(f);
}

} // namespace kernel
