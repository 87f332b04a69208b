// /proc/net/netlink: one line per bound socket, protocol by protocol, in port-table order
// (bucket, then chain). Position n (from 1) is the n-th bound socket of that walk; the
// walk runs under the RCU read lock from start to stop.
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/socket.h>
#include <lib/compiler.h>

#include "netlink_internal.h"

namespace kernel {

namespace {

// Counts from the first bucket of protocol 0 on every call, so nothing but the position is kept
// between lines. If protocol 0 has two bound sockets, protocol 1 none and protocol 2 one, position
// 3 is the socket of protocol 2. Past the last socket the result is null, which ends the listing.
// The caller holds the RCU read lock.
netlink_sock *
netlink_seq_at(s64 pos)
{
	for (int protocol = 0; protocol < MAX_LINKS; protocol++) {
		rhashtable *ht = &nl_table[protocol].hash;
		bucket_table *tbl = ht->tbl;
		for (size_t bucket = 0; bucket < tbl->size; bucket++) {
			for (rhash_head *h = tbl->buckets[bucket]; h; h = h->next) {
				if (--pos == 0)
					return static_cast<netlink_sock *>(rht_obj(ht, h));
			}
		}
	}
	return nullptr;
}

void *
netlink_seq_start(seq_file *, s64 *pos)
{
	// Taken even when no socket is found, because seq_file calls stop after start in either case
	// and stop unlocks. Position 0 is the heading, which is why sockets count from 1.
	rcu_read_lock();
	if (!*pos)
		return SEQ_START_TOKEN;
	return netlink_seq_at(*pos);
}

void *
netlink_seq_next(seq_file *, void *, s64 *pos)
{
	// The previous element is not used; the new position is counted afresh in the current table.
	++*pos;
	return netlink_seq_at(*pos);
}

void
netlink_seq_stop(seq_file *, void *)
{
	rcu_read_unlock();
}

int
netlink_seq_show(seq_file *m, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(m, "sk       Eth Pid    Groups   Rmem     Wmem     Dump     Locks     "
			    "Drops     Inode\n");
		return 0;
	}
	auto *nlk = static_cast<netlink_sock *>(v);
	sock *sk = &nlk->sk;
	// A sock that no longer has a socket attached is shown with inode 0.
	unsigned long ino = sk->sk_socket ? socket_inode(sk->sk_socket)->ino : 0;
	// Groups shows only the first word, that is groups 1 to 32, and 0 before the group array
	// exists. The Locks column is the reference count, and Wmem is one less than its counter.
	seq_printf(m, "%pK %-3d %-6u %08x %-8d %-8d %d %-8d %-8d %-8lu\n", static_cast<void *>(sk),
		   static_cast<int>(sk->protocol), nlk->portid, nlk->groups ? nlk->groups[0] : 0u,
		   atomic_read(&sk->rmem_alloc), atomic_read(&sk->wmem_alloc) - 1,
		   nlk->cb_running ? 1 : 0, atomic_read(&sk->common.refcnt),
		   atomic_read(&sk->drops), ino);
	return 0;
}

const seq_operations netlink_seq_ops = {
	.start = netlink_seq_start,
	.stop = netlink_seq_stop,
	.next = netlink_seq_next,
	.show = netlink_seq_show,
};

int
netlink_seq_open(inode *node, file *f)
{
	return seq_open_net(node, f, &netlink_seq_ops, 0);
}

// The release must stay seq_release_net, the counterpart of the seq_open_net() call in
// netlink_seq_open().
const file_operations netlink_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = netlink_seq_open,
	.release = seq_release_net,
};

} // namespace

__init int
netlink_proc_create()
{
	return proc_create_data("netlink", 0, proc_net_initial.proc_net, &netlink_seq_fops,
				nullptr) ? 0 : -ENOMEM;
}

} // namespace kernel
