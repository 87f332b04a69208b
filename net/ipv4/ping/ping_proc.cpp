// /proc/net/icmp: the IPv4 ping socks in the line format of /proc/net/udp, each line
// padded to 127 characters. The walk (start, next, stop) is family-neutral: it lists the
// socks of one family, holding the table's lock from start to stop with bottom halves off.
#include <kernel/errno.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/ping.h>
#include <kernel/net/core/sock.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>
#include <uapi/net/sockaddr.h>

namespace kernel {

namespace {

ping_iter_state *
ping_iter(seq_file *seq)
{
	return static_cast<ping_iter_state *>(seq->private_data);
}

sock *
ping_family_match_from(sock *sk, unsigned short family)
{
	while (sk && sk->common.family != family)
		sk = sk->common.node.next ? hlist_entry(sk->common.node.next, sock, common.node)
					  : nullptr;
	return sk;
}

// The first sock of the family on chain bucket or a later one.
sock *
ping_first_from(ping_iter_state *state, int bucket)
{
	for (state->bucket = bucket; state->bucket < int(PING_HTABLE_SIZE); state->bucket++) {
		hlist_node *first = ping_table.chains[state->bucket].first;
		if (sock *sk = ping_family_match_from(
			    first ? hlist_entry(first, sock, common.node) : nullptr, state->family))
			return sk;
	}
	return nullptr;
}

// The following sock on the same chain whatever its family, else the first match on a
// later chain.
sock *
ping_next_of(ping_iter_state *state, sock *sk)
{
	if (hlist_node *next = sk->common.node.next)
		return hlist_entry(next, sock, common.node);
	return ping_first_from(state, state->bucket + 1);
}

sock *
ping_at(ping_iter_state *state, s64 pos)
{
	sock *sk = ping_first_from(state, 0);
	while (sk && pos-- > 0)
		sk = ping_next_of(state, sk);
	return sk;
}

void
ping_v4_show_sock(seq_file *seq, const sock *sk, int bucket)
{
	const inet_sock *inet = inet_sk(sk);
	seq_printf(seq, "%5d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5u %8d %lu %d %pK %d",
		   bucket, sk->common.rcv_saddr, unsigned(be16_to_cpu(inet->source_port)),
		   sk->common.daddr, unsigned(be16_to_cpu(sk->common.dport)),
		   unsigned(sk->common.state), unsigned(atomic_read(&sk->wmem_alloc) - 1),
		   unsigned(atomic_read(&sk->rmem_alloc)), 0u, 0ul, 0u, sock_i_uid(sk), 0,
		   sock_i_ino(sk), atomic_read(&sk->common.refcnt), static_cast<const void *>(sk),
		   atomic_read(&sk->drops));
}

int
ping_v4_listing_show(seq_file *seq, void *v)
{
	seq->pad_until = seq->count + 127;
	if (v == SEQ_START_TOKEN)
		seq_puts(seq, "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
			      "retrnsmt   uid  timeout inode ref pointer drops");
	else
		ping_v4_show_sock(seq, static_cast<const sock *>(v), ping_iter(seq)->bucket);
	seq_pad(seq, '\n');
	return 0;
}

void *
ping_v4_listing_start(seq_file *seq, s64 *pos) ACQUIRE(bh_off, ping_table.lock)
{
	return ping_seq_start(seq, pos, AF_INET);
}

const seq_operations ping_v4_seq_ops = {
	.start = ping_v4_listing_start,
	.stop = ping_seq_stop,
	.next = ping_seq_next,
	.show = ping_v4_listing_show,
};

int
ping_v4_listing_open(inode *node, file *f)
{
	const int err = seq_open_net(node, f, &ping_v4_seq_ops, sizeof(ping_iter_state));
	if (err)
		return err;
	ping_iter(static_cast<seq_file *>(f->private_data))->family = AF_INET;
	return 0;
}

const file_operations ping_v4_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = ping_v4_listing_open,
	.release = seq_release_net,
};

ping_seq_afinfo ping_v4_seq_afinfo = {
	.name = "icmp",
	.family = AF_INET,
	.seq_fops = &ping_v4_seq_fops,
	.seq_ops = &ping_v4_seq_ops,
};

int
ping_v4_listing_net_init(net_namespace *net)
{
	return ping_proc_register(net, &ping_v4_seq_afinfo);
}

void
ping_v4_listing_net_exit(net_namespace *net)
{
	ping_proc_unregister(net, &ping_v4_seq_afinfo);
}

pernet_ops ping_v4_listing_ops = {
	.list = {},
	.init = ping_v4_listing_net_init,
	.exit = ping_v4_listing_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

int
ping_proc_register(net_namespace *, ping_seq_afinfo *afinfo)
{
	return proc_create_data(afinfo->name, 0444, proc_net_initial.proc_net, afinfo->seq_fops,
				afinfo)
		       ? 0
		       : -ENOMEM;
}

void
ping_proc_unregister(net_namespace *, ping_seq_afinfo *afinfo)
{
	remove_proc_entry(afinfo->name, proc_net_initial.proc_net);
}

// The seq_file core calls start and stop in turn: the lock is held from one to the other.
void *
ping_seq_start(seq_file *seq, s64 *pos, unsigned short family)
{
	ping_iter_state *state = ping_iter(seq);
	state->family = family;
	local_bh_disable();
	spin_lock(&ping_table.lock);
	return *pos ? static_cast<void *>(ping_at(state, *pos - 1)) : SEQ_START_TOKEN;
}

void *
ping_seq_next(seq_file *seq, void *v, s64 *pos)
{
	ping_iter_state *state = ping_iter(seq);
	++*pos;
	if (v == SEQ_START_TOKEN)
		return ping_first_from(state, 0);
	return ping_next_of(state, static_cast<sock *>(v));
}

void
ping_seq_stop(seq_file *, void *)
{
	spin_unlock(&ping_table.lock);
	local_bh_enable();
}

__init int
ping_v4_listing_init()
{
	return register_pernet_subsys(&ping_v4_listing_ops);
}

void
ping_v4_listing_exit()
{
	unregister_pernet_subsys(&ping_v4_listing_ops);
}

} // namespace kernel
