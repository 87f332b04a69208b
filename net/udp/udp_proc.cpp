// /proc/net/udp, udplite, udp6 and udplite6: one line per sock of the family, walking the
// primary slots in order with bottom halves off from the walk's start to its stop.
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/cred/cred.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/ipv6/ipv6_datagram.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/udp/udp.h>
#include <uapi/net/socket.h>
#include <lib/compiler.h>

#include "udp_internal.h"

namespace kernel {

namespace {

constexpr int UDP_LINE_WIDTH = 127;
constexpr unsigned UDP_NO_SLOT = 65536;

struct udp_listing {
	const char *name;
	udp_hash_table *table;
	const file_operations *fops;
};

// The iterator: the slot being listed (UDP_NO_SLOT past the last).
struct udp_iter_state {
	udp_hash_table *table;
	unsigned bucket;
	u16 family;	// the socks listed: AF_INET or AF_INET6
};

sock *
udp_listing_first_in(udp_iter_state *state, unsigned from) REQUIRES(bh_off)
{
	for (state->bucket = from; state->bucket <= state->table->mask; state->bucket++) {
		udp_hash_slot *slot = &state->table->hash[state->bucket];
		if (is_nulls_marker(slot->head.first))
			continue;
		for (hlist_node *n = slot->head.first; !is_nulls_marker(n); n = n->next) {
			sock *sk = udp_sock_of_primary(n);
			if (sk->common.family == state->family)
				return sk;
		}
	}
	state->bucket = UDP_NO_SLOT;
	return nullptr;
}

sock *
udp_listing_after(udp_iter_state *state, sock *sk) REQUIRES(bh_off)
{
	for (hlist_node *n = sk->common.node.next; !is_nulls_marker(n); n = n->next) {
		sock *next = udp_sock_of_primary(n);
		if (next->common.family == state->family)
			return next;
	}
	return udp_listing_first_in(state, state->bucket + 1);
}

void *
udp_listing_start(seq_file *m, s64 *pos) ACQUIRE(bh_off)
{
	auto *state = static_cast<udp_iter_state *>(m->private_data);
	state->bucket = UDP_NO_SLOT;
	local_bh_disable();
	if (!*pos)
		return SEQ_START_TOKEN;
	sock *sk = udp_listing_first_in(state, 0);
	for (s64 k = 1; sk && k < *pos; k++)
		sk = udp_listing_after(state, sk);
	return sk;
}

void *
udp_listing_next(seq_file *m, void *v, s64 *pos) REQUIRES(bh_off)
{
	auto *state = static_cast<udp_iter_state *>(m->private_data);
	++*pos;
	if (v == SEQ_START_TOKEN)
		return udp_listing_first_in(state, 0);
	return udp_listing_after(state, static_cast<sock *>(v));
}

void
udp_listing_stop(seq_file *m, void *) RELEASE(bh_off)
{
	auto *state = static_cast<udp_iter_state *>(m->private_data);
	local_bh_enable();
	state->bucket = UDP_NO_SLOT;
}

// The IPv6 listing: its own header, lines unpadded.
int
udp6_listing_show(seq_file *m, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(m, "  sl  local_address                         remote_address                "
			    "        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref "
			    "pointer drops\n");
		return 0;
	}
	auto *state = static_cast<udp_iter_state *>(m->private_data);
	auto *sk = static_cast<sock *>(v);
	ip6_datagram_proc_line(m, sk, be16_to_cpu(inet_sk(sk)->source_port),
			       be16_to_cpu(sk->common.dport), int(state->bucket));
	return 0;
}

int
udp_listing_show(seq_file *m, void *v)
{
	if (static_cast<udp_iter_state *>(m->private_data)->family == AF_INET6)
		return udp6_listing_show(m, v);
	m->pad_until = m->count + UDP_LINE_WIDTH;
	if (v == SEQ_START_TOKEN) {
		seq_puts(m, "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
			    "retrnsmt   uid  timeout inode ref pointer drops");
		seq_pad(m, '\n');
		return 0;
	}
	auto *state = static_cast<udp_iter_state *>(m->private_data);
	auto *sk = static_cast<sock *>(v);
	const inet_sock *inet = inet_sk(sk);
	seq_printf(m, "%5d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5u %8d %lu %d %pK %d",
		   int(state->bucket), sk->common.rcv_saddr, unsigned(be16_to_cpu(inet->source_port)),
		   sk->common.daddr, unsigned(be16_to_cpu(sk->common.dport)),
		   unsigned(sk->common.state), unsigned(atomic_read(&sk->wmem_alloc) - 1),
		   unsigned(atomic_read(&sk->rmem_alloc)), 0u, 0ul, 0u, sock_i_uid(sk), 0, sock_i_ino(sk),
		   atomic_read(&sk->common.refcnt), static_cast<void *>(sk), atomic_read(&sk->drops));
	seq_pad(m, '\n');
	return 0;
}

const seq_operations udp_listing_ops = {
	.start = udp_listing_start,
	.stop = udp_listing_stop,
	.next = udp_listing_next,
	.show = udp_listing_show,
};

template <udp_hash_table *table, u16 family>
int
udp_seq_open(inode *, file *f)
{
	auto *state = static_cast<udp_iter_state *>(
		__seq_open_private(f, &udp_listing_ops, sizeof(udp_iter_state)));
	if (!state)
		return -ENOMEM;
	state->table = table;
	state->bucket = UDP_NO_SLOT;
	state->family = family;
	return 0;
}

template <udp_hash_table *table, u16 family = AF_INET>
constexpr file_operations udp_listing_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = udp_seq_open<table, family>,
	.release = seq_release_private,
};

int
udp_proc_register(const char *name, const file_operations *fops)
{
	return proc_create_data(name, 0444, proc_net_initial.proc_net, fops, nullptr) ? 0
										    : -ENOMEM;
}

int
udp4_listing_net_init(net_namespace *)
{
	return udp_proc_register("udp", &udp_listing_fops<&udp_table>);
}

void
udp4_listing_net_exit(net_namespace *)
{
	remove_proc_entry("udp", proc_net_initial.proc_net);
}

int
udplite4_listing_net_init(net_namespace *)
{
	return udp_proc_register("udplite", &udp_listing_fops<&udplite_table>);
}

void
udplite4_listing_net_exit(net_namespace *)
{
	remove_proc_entry("udplite", proc_net_initial.proc_net);
}

int
udp6_listing_net_init(net_namespace *)
{
	const int err = udp_proc_register("udp6", &udp_listing_fops<&udp_table, AF_INET6>);
	if (err)
		return err;
	if (udp_proc_register("udplite6", &udp_listing_fops<&udplite_table, AF_INET6>)) {
		remove_proc_entry("udp6", proc_net_initial.proc_net);
		return -ENOMEM;
	}
	return 0;
}

void
udp6_listing_net_exit(net_namespace *)
{
	remove_proc_entry("udplite6", proc_net_initial.proc_net);
	remove_proc_entry("udp6", proc_net_initial.proc_net);
}

pernet_ops udp6_listing_ops = {
	.init = udp6_listing_net_init,
	.exit = udp6_listing_net_exit,
};

pernet_ops udp4_listing_ops = {
	.init = udp4_listing_net_init,
	.exit = udp4_listing_net_exit,
};

pernet_ops udplite4_listing_ops = {
	.init = udplite4_listing_net_init,
	.exit = udplite4_listing_net_exit,
};

} // namespace

__init int
udp4_listing_init()
{
	return register_pernet_subsys(&udp4_listing_ops);
}

void
udp4_listing_exit()
{
	unregister_pernet_subsys(&udp4_listing_ops);
}

int
udp6_listing_init()
{
	return register_pernet_subsys(&udp6_listing_ops);
}

__init int
udplite4_listing_init()
{
	return register_pernet_subsys(&udplite4_listing_ops);
}

} // namespace kernel
