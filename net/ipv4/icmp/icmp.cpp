// ICMP's per-namespace state: the control socket every ICMP message of the kernel leaves
// through, the output counters, the socket-error table and the start-up.
#include <kernel/errno.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <kernel/printk/panic.h>
#include <uapi/net/in.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockaddr.h>
#include <lib/compiler.h>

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

int
icmp_net_init(net_namespace *net)
{
	sock *sk = nullptr;
	if (const int err = inet_ctl_sock_create(&sk, AF_INET, SOCK_RAW, IPPROTO_ICMP, net); err)
		return err;
	sock_assume_unshared(sk);
	sk->sndbuf = icmp_control_sndbuf;
	inet_sk(sk)->pmtu_mode = IP_PMTUDISC_DONT;
	icmp_net_of(net)->control = sk;
	return 0;
}

void
icmp_net_exit(net_namespace *net)
{
	icmp_net *in = icmp_net_of(net);
	if (in->control)
		sock_release(in->control->sk_socket);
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

const inet_protocol icmp_protocol = {
	.early_demux = nullptr,
	.handler = icmp_receive,
	.err_handler = icmp_error_handler,
	.flags = INET_PROTO_NOPOLICY | INET_PROTO_NETNS_OK,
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

__init void
icmp_start()
{
	if (register_pernet_subsys(&icmp_net_ops) < 0)
		panic("Failed to create the ICMP control socket.\n");
}

} // namespace kernel
