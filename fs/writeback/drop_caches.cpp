// /proc/sys/vm/drop_caches: writing 1 drops every clean, unmapped page-cache page, 2
// shrinks the dentry and inode caches until a pass frees almost nothing, 3 both; 4 silences
// the message that each write prints, for good.
#include <kernel/fs/fs_writeback.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/sysctl/sysctl.h>

#include "../super/super_internal.h"

namespace kernel {

int sysctl_drop_caches;

namespace {

bool drop_caches_quiet;

void
drop_pagecache_inode(inode *node, void *)
{
	(void)invalidate_mapping_pages(node->mapping, 0, ~0ul);
}

void
drop_pagecache_sb(superblock *sb, void *)
{
	sb_cached_inodes_walk(sb, drop_pagecache_inode, nullptr);
}

// The caches that shrink under memory pressure are the superblocks' dentries and inodes.
void
drop_slab()
{
	long freed;
	do {
		freed = 0;
		superblock *sb;
		list_for_each_entry(sb, &super_blocks, super_link) {
			const long count = super_cache_count(sb, 0);
			if (count <= 0)
				continue;
			const long n = super_cache_scan(sb, count, 0, GFP_KERNEL);
			if (n > 0)
				freed += n;
		}
	} while (freed > 10);
}

} // namespace

int
drop_caches_sysctl_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			   size_t *lenp, s64 *ppos)
{
	if (const int err = proc_dointvec_minmax(table, write, buffer, lenp, ppos))
		return err;
	if (!write)
		return 0;
	if (sysctl_drop_caches & 1)
		supers_iterate(drop_pagecache_sb, nullptr);
	if (sysctl_drop_caches & 2)
		drop_slab();
	if (!drop_caches_quiet)
		printk(KERN_INFO "%s (%d): drop_caches: %d\n", get_current()->comm,
		       int(get_current()->pid_nr), sysctl_drop_caches);
	drop_caches_quiet |= sysctl_drop_caches & 4;
	return 0;
}

} // namespace kernel
