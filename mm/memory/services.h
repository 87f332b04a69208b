// What the page-table code uses of the rest of memory management: the page cache's page
// lock, dirty accounting, file times, the LRU lists, page release, swap and mlock.
#pragma once

#include <kernel/attr.h>
#include <kernel/cond_resched.h>
#include <kernel/mlock.h>
#include <kernel/mm.h>
#include <kernel/pagemap.h>
#include <kernel/printk.h>
#include <kernel/rmap.h>
#include <kernel/sched.h>
#include <kernel/swap.h>
#include <kernel/types.h>
#include <kernel/writeback.h>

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
