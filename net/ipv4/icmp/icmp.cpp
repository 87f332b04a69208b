// ICMP's per-namespace state: the control socket every ICMP message of the kernel leaves
// through, the output counters, the socket-error table and the start-up.
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/icmp.h>
#include <kernel/net/inet_sock.h>
#include <kernel/net/ipv4_mib.h>
#include <kernel/net/net_namespace.h>
#include <kernel/net/sock.h>
#include <kernel/printk/panic.h>
#include <uapi/in.h>
#include <uapi/socket.h>
#include <uapi/sockaddr.h>

#include "icmp_internal.h"

namespace kernel {

namespace {

struct icmp_net {
	sock *control;
};

unsigned icmp_net_id;

icmp_net *
icmp_net_of(const net_namespace *net)
{
	return static_cast<icmp_net *>(net_generic(net, icmp_net_id));
}

// Twice the true size of a 64 KB buffer.
constexpr int icmp_control_sndbuf = 131840;

// The control socket only sends, one message at a time, and never receives: a raw ICMP sock
// that no socket table holds.
proto icmp_control_proto = {
	.obj_size = sizeof(inet_sock),
	.name = "ICMP",
};

int
icmp_net_init(net_namespace *net)
{
	sock *sk = sk_alloc(net, AF_INET, GFP_KERNEL, &icmp_control_proto);
	if (!sk)
		return -ENOBUFS;
	sock_init_data(nullptr, sk);
	sk->type = SOCK_RAW;
	sk->protocol = IPPROTO_ICMP;
	sk->allocation = GFP_ATOMIC;
	sk->sndbuf = icmp_control_sndbuf;
	inet_sock *inet = inet_sk(sk);
	inet->unicast_ttl = -1;
	inet->multicast_ttl = 1;
	inet->pmtu_mode = IP_PMTUDISC_DONT;
	icmp_net_of(net)->control = sk;
	return 0;
}

void
icmp_net_exit(net_namespace *net)
{
	icmp_net *in = icmp_net_of(net);
	if (in->control)
		sock_put(in->control);
	in->control = nullptr;
}

pernet_ops icmp_net_ops = {
	.list = {},
	.init = icmp_net_init,
	.exit = icmp_net_exit,
	.exit_batch = nullptr,
	.id = &icmp_net_id,
	.size = sizeof(icmp_net),
};

} // namespace

const icmp_err icmp_err_convert[NR_ICMP_UNREACH + 1] = {
	{ENETUNREACH, false},	// net unreachable
	{EHOSTUNREACH, false},	// host unreachable
	{ENOPROTOOPT, true},	// protocol unreachable
	{ECONNREFUSED, true},	// port unreachable
	{EMSGSIZE, false},	// fragmentation needed
	{EOPNOTSUPP, false},	// source route failed
	{ENETUNREACH, true},	// destination net unknown
	{EHOSTDOWN, true},	// destination host unknown
	{ENONET, true},		// source host isolated
	{ENETUNREACH, true},	// net administratively prohibited
	{EHOSTUNREACH, true},	// host administratively prohibited
	{ENETUNREACH, false},	// net unreachable for TOS
	{EHOSTUNREACH, false},	// host unreachable for TOS
	{EHOSTUNREACH, true},	// communication prohibited by filtering
	{EHOSTUNREACH, true},	// host precedence violation
	{EHOSTUNREACH, true},	// precedence cut-off
};

sock *
icmp_control_sock(const net_namespace *net)
{
	return icmp_net_of(net)->control;
}

void
icmp_count_output(net_namespace *net, u8 type)
{
	icmp_msg_stats_inc(net, true, type);
	icmp_stats_inc(net, ICMP_MIB_OUTMSGS);
}

void
icmp_start()
{
	if (register_pernet_subsys(&icmp_net_ops) < 0)
		panic("Failed to create the ICMP control socket.\n");
}

} // namespace kernel
