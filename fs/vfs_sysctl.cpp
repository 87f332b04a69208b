// The read-only fs sysctls of the dentry and inode caches: "dentry-state" (existing, unused,
// 45 and three zeros), "inode-nr" (existing, unused) and "inode-state" (the same and five
// zeros). Counters can dip below zero between updates; they are shown as at least 0.
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/vfs_sysctl.h>
#include <kernel/sysctl/sysctl.h>

namespace kernel {

namespace {

unsigned long
clamped(long value)
{
	return value < 0 ? 0ul : static_cast<unsigned long>(value);
}

template <size_t N>
int
show_counters(const sysctl_table *table, unsigned long (&values)[N], int write,
	      user_ptr<void> buffer, size_t *lenp, s64 *ppos)
{
	sysctl_table local = *table;
	local.data = values;
	if (local.maxlen <= 0 || size_t(local.maxlen) > sizeof(values))
		local.maxlen = int(sizeof(values));
	return proc_doulongvec_minmax(&local, write, buffer, lenp, ppos);
}

} // namespace

int
proc_nr_dentry(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
	       s64 *ppos)
{
	unsigned long state[6] = {clamped(dentries_existing()), clamped(dentries_unused()), 45, 0,
				  0, 0};
	return show_counters(table, state, write, buffer, lenp, ppos);
}

int
proc_nr_inodes(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
	       s64 *ppos)
{
	unsigned long state[7] = {clamped(inodes_existing()), clamped(inodes_unused()), 0, 0, 0,
				  0, 0};
	return show_counters(table, state, write, buffer, lenp, ppos);
}

} // namespace kernel
