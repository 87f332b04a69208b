// The namespace's list of packet socks (newest first), which device events walk, and
// /proc/net/packet, one line per sock of that list after the header. The list changes and
// is read under the namespace's sklist_lock, a mutex: every user is in process context.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/net/core/net_namespace.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>

#include "packet_internal.h"

namespace kernel {

namespace {

// Keeps one lock and one list of packet socks per network namespace, and prints the initial
// namespace's list to user space. A listed sock holds a reference taken on adding and given back
// on removal, so it cannot be freed while a walk may reach it. The state is found through
// packet_net_id, so packet_pernet_register has to run before the list is used. A read of the proc
// file goes by position: start takes the lock, next searches again from the head, and stop
// releases the lock.
struct packet_net {
	mutex sklist_lock;
	list_link sklist;
};

unsigned packet_net_id;

packet_net *
packet_net_of(const net_namespace *net)
{
	return static_cast<packet_net *>(net_generic(net, packet_net_id));
}

} // namespace

void
packet_sklist_add(struct sock *sk)
{
	packet_net *pn = packet_net_of(&init_net);
	mutex_lock(&pn->sklist_lock);
	sock_hold(sk);
	list_add(&pkt_sk(sk)->net_link, &pn->sklist);
	mutex_unlock(&pn->sklist_lock);
}

void
packet_sklist_del(struct sock *sk)
{
	packet_net *pn = packet_net_of(&init_net);
	mutex_lock(&pn->sklist_lock);
	// The link is left pointing at itself rather than at its former neighbours.
	list_del_init(&pkt_sk(sk)->net_link);
	mutex_unlock(&pn->sklist_lock);
	// This may drop the last reference, so it comes after the unlock and nothing touches sk
	// afterwards.
	sock_put(sk);
}

// fn runs with sklist_lock held, so it must not call packet_sklist_add or packet_sklist_del for
// the initial namespace: both take the same mutex.
void
packet_sklist_for_each(net_namespace *net, void (*fn)(struct sock *sk, void *arg), void *arg)
{
	packet_net *pn = packet_net_of(net);
	mutex_lock(&pn->sklist_lock);
	packet_sock *po;
	list_for_each_entry(po, &pn->sklist, net_link)
		fn(&po->sk, arg);
	mutex_unlock(&pn->sklist_lock);
}

namespace {

// Position 0 is the header and position n the nth sock: for 2 the count drops to 1 at the first
// sock and to 0 at the second, which is returned. Past the end the result is null, which ends the
// read. The caller holds sklist_lock.
void *
packet_seq_at(s64 pos)
{
	if (pos == 0)
		return SEQ_START_TOKEN;
	packet_sock *po;
	list_for_each_entry(po, &packet_net_of(&init_net)->sklist, net_link) {
		if (--pos == 0)
			return po;
	}
	return nullptr;
}

// The seq_file core calls start and stop in turn: the lock is held from one to the other.
void *
packet_seq_start(seq_file *, s64 *pos) ACQUIRE(packet_net_of(&init_net)->sklist_lock)
{
	mutex_lock(&packet_net_of(&init_net)->sklist_lock);
	return packet_seq_at(*pos);
}

void *
packet_seq_next(seq_file *, void *, s64 *pos)
{
	++*pos;
	return packet_seq_at(*pos);
}

void
packet_seq_stop(seq_file *, void *) RELEASE(packet_net_of(&init_net)->sklist_lock)
{
	mutex_unlock(&packet_net_of(&init_net)->sklist_lock);
}

int
packet_seq_show(seq_file *m, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(m, "sk       RefCnt Type Proto  Iface R Rmem   User   Inode\n");
		return 0;
	}
	auto *po = static_cast<packet_sock *>(v);
	struct sock *sk = &po->sk;
	// The protocol is stored in network byte order and swapped here, so it prints as the usual
	// hexadecimal number.
	seq_printf(m, "%pK %-6d %-4d %04x   %-5d %1d %-6u %-6u %-6lu\n", static_cast<void *>(sk),
		   atomic_read(&sk->common.refcnt), int(sk->type), unsigned(be16_to_cpu(po->num)),
		   po->ifindex, int(po->running), unsigned(atomic_read(&sk->rmem_alloc)), sock_i_uid(sk),
		   sock_i_ino(sk));
	return 0;
}

const seq_operations packet_seq_ops = {
	.start = packet_seq_start,
	.stop = packet_seq_stop,
	.next = packet_seq_next,
	.show = packet_seq_show,
};

int
packet_seq_open(inode *node, file *f)
{
	return seq_open_net(node, f, &packet_seq_ops, 0);
}

const file_operations packet_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = packet_seq_open,
	.release = seq_release_net,
};

int
packet_pernet_init(net_namespace *net)
{
	packet_net *pn = packet_net_of(net);
	__mutex_init(&pn->sklist_lock, "&net->packet.sklist_lock", nullptr);
	list_init(&pn->sklist);
	return proc_create_data("packet", 0, proc_net_initial.proc_net, &packet_seq_fops, nullptr)
		       ? 0
		       : -ENOMEM;
}

void
packet_pernet_exit(net_namespace *)
{
	remove_proc_entry("packet", proc_net_initial.proc_net);
}

pernet_ops packet_pernet_ops = {
	.list = {},
	.init = packet_pernet_init,
	.exit = packet_pernet_exit,
	.exit_batch = nullptr,
	.id = &packet_net_id,
	.size = sizeof(packet_net),
};

} // namespace

__init int
packet_pernet_register()
{
	return register_pernet_subsys(&packet_pernet_ops);
}

} // namespace kernel
