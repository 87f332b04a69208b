// /proc/net/if_inet6: one line per address, bucket by bucket of the address hash. The
// position is (bucket, entry within it), so a read resumes at the same entry when other
// buckets change.
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv6/addrconf.h>
#include "../proc/ipv6_proc.h"
#include <kernel/net/core/net_namespace.h>

#include "addrconf_internal.h"

namespace kernel {

namespace {

struct if_inet6_iter {
	unsigned bucket;
	long offset;		// entries of the bucket before the current one
};

if_inet6_iter *
iter_of(seq_file *m)
{
	return static_cast<if_inet6_iter *>(m->private_data);
}

// The entry at the iterator's position or the first one after it.
inet6_address *
entry_at(if_inet6_iter *it)
{
	for (; it->bucket < inet6_addr_hash_size; it->bucket++, it->offset = 0) {
		long idx = 0;
		hlist_node *pos;
		hlist_for_each(pos, &inet6_addr_hash[it->bucket]) {
			if (idx++ == it->offset)
				return hlist_entry(pos, inet6_address, addr_lst);
		}
	}
	return nullptr;
}

void *
if_inet6_start(seq_file *m, s64 *pos) ACQUIRE(bh_off)
{
	local_bh_disable();
	rcu_read_lock();
	if_inet6_iter *it = iter_of(m);
	if (*pos == 0) {
		it->bucket = 0;
		it->offset = 0;
	}
	return entry_at(it);
}

void *
if_inet6_next(seq_file *m, void *, s64 *pos)
{
	if_inet6_iter *it = iter_of(m);
	++*pos;
	it->offset++;
	return entry_at(it);
}

void
if_inet6_stop(seq_file *, void *) RELEASE(bh_off)
{
	rcu_read_unlock();
	local_bh_enable();
}

int
if_inet6_show(seq_file *m, void *v)
{
	const auto *ifp = static_cast<const inet6_address *>(v);
	seq_printf(m, "%pi6 %02x %02x %02x %02x %8s\n", &ifp->addr,
		   unsigned(ifp->idev->dev->ifindex), unsigned(ifp->prefix_len),
		   unsigned(ifp->scope), unsigned(ifp->flags & 0xff), ifp->idev->dev->name);
	return 0;
}

const seq_operations if_inet6_seq_ops = {
	.start = if_inet6_start,
	.stop = if_inet6_stop,
	.next = if_inet6_next,
	.show = if_inet6_show,
};

int
if_inet6_open(inode *node, file *f)
{
	return seq_open_net(node, f, &if_inet6_seq_ops, sizeof(if_inet6_iter));
}

const file_operations if_inet6_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = if_inet6_open,
	.release = seq_release_net,
};

} // namespace

int
if_inet6_proc_init()
{
	if (!proc_create_data("if_inet6", 0444, proc_net_initial.proc_net, &if_inet6_fops,
			      nullptr))
		return -ENOMEM;
	return 0;
}

void
if_inet6_proc_exit()
{
	remove_proc_entry("if_inet6", proc_net_initial.proc_net);
}

} // namespace kernel
