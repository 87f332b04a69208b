// /proc/net/tcp6: TCP's listing of the IPv6 entries, addresses as the four words they hold
// in memory.
#include <kernel/fs/seq_file.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <lib/byteorder.h>
#include <uapi/net/socket.h>

#include "tcp6_internal.h"

namespace kernel {

namespace {

void
tcp6_show_addrs(seq_file *m, int line, const sock_common *c, u16 lport_net)
{
	const in6_addr *src = sk_v6_rcv_saddr(c);
	const in6_addr *dest = sk_v6_daddr(c);
	seq_printf(m, "%4d: %08X%08X%08X%08X:%04X %08X%08X%08X%08X:%04X", line, src->s6_addr32[0],
		   src->s6_addr32[1], src->s6_addr32[2], src->s6_addr32[3],
		   unsigned(be16_to_cpu(lport_net)), dest->s6_addr32[0], dest->s6_addr32[1],
		   dest->s6_addr32[2], dest->s6_addr32[3], unsigned(be16_to_cpu(c->dport)));
}

constinit const tcp_listing_family tcp6_listing = {
	.name = "tcp6",
	.family = AF_INET6,
	.header = "  sl  local_address                         remote_address                        "
		  "st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode",
	.line_width = 0,
	.show_addrs = tcp6_show_addrs,
};

} // namespace

int
tcp6_proc_init()
{
	return tcp_proc_register(&init_net, &tcp6_listing);
}

} // namespace kernel
