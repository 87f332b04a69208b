// The handlers of the read-only fs sysctls of the dentry and inode caches and the file table,
// and the vm entry that drops the caches.
#pragma once

#include <kernel/sysctl/sysctl.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

// "dentry-state": six unsigned longs (existing, unused, 45, 0, 0, 0).
[[nodiscard]] int proc_nr_dentry(const sysctl_table *table, int write, user_ptr<void> buffer,
				 size_t *lenp, s64 *ppos);
// "inode-nr" and "inode-state": existing and unused inodes, then zeros up to the entry's size.
[[nodiscard]] int proc_nr_inodes(const sysctl_table *table, int write, user_ptr<void> buffer,
				 size_t *lenp, s64 *ppos);
// "file-nr": the count of open files, 0 free ones, and file-max.
[[nodiscard]] int proc_nr_files(const sysctl_table *table, int write, user_ptr<void> buffer,
				size_t *lenp, s64 *ppos);

// "drop_caches": the last value written (1 page cache, 2 dentries and inodes, 3 both,
// 4 quiet) and its handler, which drops what the value names.
extern int sysctl_drop_caches;
int drop_caches_sysctl_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			       size_t *lenp, s64 *ppos);

} // namespace kernel
