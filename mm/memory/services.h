// What the page-table code uses of the rest of memory management: the page cache's page
// lock, dirty accounting, file times, the LRU lists, page release, swap and mlock.
#pragma once

#include <kernel/fs/attr.h>
#include <kernel/mm/mlock.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched.h>
#include <kernel/types.h>

namespace kernel {

struct page;
struct vm_area_struct;
struct address_space;
struct file;

namespace memory_services {

void mapcount_inc(page *pg);

// A page whose locked mapping went away by copy-on-write is munlocked.
void munlock(page *pg);

} // namespace memory_services

} // namespace kernel
