// /proc/net/sockstat6: the sockets in use per IPv6 protocol and the reassembly queue's
// memory; and the start of the statistics files as a whole.
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include "ipv6_proc.h"
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/sock.h>

#include "ipv6_proc_internal.h"

namespace kernel {

namespace {

int
sockstat6_show(seq_file *m, void *)
{
	net_namespace *net = &init_net;
	seq_printf(m, "TCP6: inuse %d\n", sock_prot_inuse_get_by_name(net, "TCPv6"));
	seq_printf(m, "UDP6: inuse %d\n", sock_prot_inuse_get_by_name(net, "UDPv6"));
	seq_printf(m, "UDPLITE6: inuse %d\n", sock_prot_inuse_get_by_name(net, "UDPLITEv6"));
	seq_printf(m, "RAW6: inuse %d\n", sock_prot_inuse_get_by_name(net, "RAWv6"));
	const unsigned frag_mem = static_cast<unsigned>(net->ipv6.frags.mem);
	seq_printf(m, "FRAG6: inuse %u memory %u\n", frag_mem ? 1u : 0u, frag_mem);
	return 0;
}

int
sockstat6_open(inode *node, file *f)
{
	return single_open_net(node, f, sockstat6_show);
}

const file_operations sockstat6_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = sockstat6_open,
	.release = single_release_net,
};

} // namespace

int
ipv6_proc_init()
{
	proc_dir_entry *net = proc_net_initial.proc_net;
	if (!proc_create_data("sockstat6", 0444, net, &sockstat6_fops, nullptr))
		return -ENOMEM;
	if (ipv6_snmp_proc_init()) {
		remove_proc_entry("sockstat6", net);
		return -ENOMEM;
	}
	return 0;
}

void
ipv6_proc_exit()
{
	ipv6_snmp_proc_exit();
	remove_proc_entry("sockstat6", proc_net_initial.proc_net);
}

} // namespace kernel
