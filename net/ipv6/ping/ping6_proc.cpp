// /proc/net/icmp6: the IPv6 datagram header, then one line per IPv6 ping sock with its
// identifier as the local port, on the ping listings' shared walk.
#include <kernel/errno.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv6/ipv6_datagram.h>
#include "ipv6_ping.h"
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/ping.h>
#include <kernel/net/core/sock.h>
#include <lib/byteorder.h>
#include <uapi/net/sockaddr.h>

namespace kernel {

namespace {

// Opening the file allocates a ping_iter_state for the reader and marks it as IPv6; the shared
// ping walk then hands ping6_proc_show first the start token and after it one sock at a time. The
// file itself is created and removed per namespace through ping6_listing_ops, which
// ping6_listing_init registers.
int
ping6_proc_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "  sl  local_address                         remote_address                "
			      "        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref "
			      "pointer drops\n");
		return 0;
	}
	auto *sk = static_cast<sock *>(v);
	const auto *state = static_cast<const ping_iter_state *>(seq->private_data);
	ip6_datagram_proc_line(seq, sk, be16_to_cpu(inet_sk(sk)->source_port),
			       be16_to_cpu(sk->common.dport), state->bucket);
	return 0;
}

// Returns with bottom halves off and the ping table's lock held, as the annotation says, so the
// socks shown cannot leave the table mid-walk; ping_seq_stop ends the section.
void *
ping6_proc_start(seq_file *seq, s64 *pos) ACQUIRE(bh_off, ping_table.lock)
{
	return ping_seq_start(seq, pos, AF_INET6);
}

const seq_operations ping6_seq_ops = {
	.start = ping6_proc_start,
	.stop = ping_seq_stop,
	.next = ping_seq_next,
	.show = ping6_proc_show,
};

int
ping6_proc_open(inode *node, file *f)
{
	const int err = seq_open_net(node, f, &ping6_seq_ops, sizeof(ping_iter_state));
	if (err)
		return err;
	// Two levels of private data: the file's is the seq_file, and the seq_file's is the iterator
	// state. Neither exists before seq_open_net succeeds, hence the early return above.
	static_cast<ping_iter_state *>(static_cast<seq_file *>(f->private_data)->private_data)
		->family = AF_INET6;
	return 0;
}

const file_operations ping6_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = ping6_proc_open,
	.release = seq_release_net,
};

ping_seq_afinfo ping6_seq_afinfo = {
	.name = "icmp6",
	.family = AF_INET6,
	.seq_fops = &ping6_seq_fops,
	.seq_ops = &ping6_seq_ops,
};

int
ping6_listing_net_init(net_namespace *net)
{
	return ping_proc_register(net, &ping6_seq_afinfo);
}

void
ping6_listing_net_exit(net_namespace *net)
{
	ping_proc_unregister(net, &ping6_seq_afinfo);
}

// A null id and size 0 ask for no per-namespace storage, since the listing keeps none of its own.
pernet_ops ping6_listing_ops = {
	.list = {},
	.init = ping6_listing_net_init,
	.exit = ping6_listing_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

int
ping6_listing_init()
{
	return register_pernet_subsys(&ping6_listing_ops);
}

void
ping6_listing_exit()
{
	unregister_pernet_subsys(&ping6_listing_ops);
}

} // namespace kernel
