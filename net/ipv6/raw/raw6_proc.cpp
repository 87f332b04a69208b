// /proc/net/raw6: the IPv6 datagram header, then one line per raw IPv6 sock with its
// protocol as the local port, on the raw listings' shared walk.
#include <kernel/errno.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/net/ipv6/ipv6_datagram.h>
#include "ipv6_raw.h"
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/sock.h>

#include "raw6_internal.h"

namespace kernel {

namespace {

int
raw6_proc_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "  sl  local_address                         remote_address                "
			      "        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref "
			      "pointer drops\n");
		return 0;
	}
	auto *sk = static_cast<sock *>(v);
	ip6_datagram_proc_line(seq, sk, sk->common.num, 0,
			       static_cast<raw_iter_state *>(seq->private_data)->bucket);
	return 0;
}

const seq_operations raw6_seq_ops = {
	.start = raw_seq_start,
	.stop = raw_seq_stop,
	.next = raw_seq_next,
	.show = raw6_proc_show,
};

int
raw6_proc_open(inode *node, file *f)
{
	return raw_seq_open(node, f, &raw_v6_hashinfo, &raw6_seq_ops);
}

const file_operations raw6_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = raw6_proc_open,
	.release = seq_release_net,
};

int
raw6_listing_net_init(net_namespace *)
{
	return proc_create_data("raw6", 0444, proc_net_initial.proc_net, &raw6_seq_fops, nullptr)
		       ? 0
		       : -ENOMEM;
}

void
raw6_listing_net_exit(net_namespace *)
{
	remove_proc_entry("raw6", proc_net_initial.proc_net);
}

pernet_ops raw6_listing_ops = {
	.list = {},
	.init = raw6_listing_net_init,
	.exit = raw6_listing_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

int
raw6_listing_init()
{
	return register_pernet_subsys(&raw6_listing_ops);
}

void
raw6_listing_exit()
{
	unregister_pernet_subsys(&raw6_listing_ops);
}

} // namespace kernel
