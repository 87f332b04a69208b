// ICMPv6's per-namespace state and start: the control socket every ICMPv6 message of the
// kernel leaves through, the "net/ipv6/icmp" settings, the handler of next header 58, the
// error sender, and the socket errors that received errors mean.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_protocol.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/ping.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <kernel/printk/printk.h>
#include <kernel/sysctl/sysctl.h>
#include <lib/string.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockaddr.h>

#include "icmp6_internal.h"

namespace kernel {

namespace {

// The control socket's object: the INET socket, then the IPv6 part last.
struct icmp6_control_object {
	inet_sock inet;
	ipv6_sock_state v6;
};

void
control_close(sock *sk, long)
{
	sk_common_release(sk);
}

// Kernel sockets are never looked up by protocol.
void
control_hash(sock *)
{
}

proto control_proto;

const socket_ops control_ops = {
	.family = AF_INET6,
	.owner = nullptr,
	.release = inet6_release,
	.bind = sock_no_bind,
	.connect = sock_no_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = sock_no_getname,
	.poll = sock_no_poll,
	.ioctl = sock_no_ioctl,
	.listen = sock_no_listen,
	.shutdown = sock_no_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.sendmsg = sock_no_sendmsg,
	.recvmsg = sock_no_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
	.set_peek_off = nullptr,
};

// Offered only while a control socket is made: raw IPv6 sockets for user space are not
// ICMPv6's to give.
inet_switch_entry control_entry = {
	.type = SOCK_RAW, .protocol = NEXTHDR_ICMP, .prot = &control_proto, .ops = &control_ops,
};

// Twice the true size of a 64 KB buffer.
constexpr int control_sndbuf = 131840;

struct icmp6_net {
	sysctl_registration *sysctl_header;
	sysctl_table *sysctl_table;
};

unsigned icmp6_net_id;

icmp6_net *
icmp6_net_of(const net_namespace *net)
{
	return static_cast<icmp6_net *>(net_generic(net, icmp6_net_id));
}

const sysctl_table sysctl_template[] = {
	{.procname = "ratelimit", .data = nullptr, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec_ms_jiffies},
	{},
};

int
control_sock_create(net_namespace *net)
{
	sock *sk = nullptr;
	if (const int err = icmp6_control_sock_create(net, &sk))
		return err;
	net->ipv6.icmp_sk = sk;
	return 0;
}

int
sysctl_start(net_namespace *net)
{
	auto *t = static_cast<sysctl_table *>(kmalloc(sizeof(sysctl_template), GFP_KERNEL));
	if (!t)
		return -ENOMEM;
	memcpy(t, sysctl_template, sizeof(sysctl_template));
	t[0].data = &net->ipv6.sysctl_icmpv6_time;
	icmp6_net *in = icmp6_net_of(net);
	in->sysctl_header = register_net_sysctl(net, "net/ipv6/icmp", t);
	if (!in->sysctl_header) {
		kfree(t);
		return -ENOMEM;
	}
	in->sysctl_table = t;
	return 0;
}

void
icmp6_net_exit(net_namespace *net)
{
	icmp6_net *in = icmp6_net_of(net);
	if (in->sysctl_header)
		unregister_net_sysctl_table(in->sysctl_header);
	kfree(in->sysctl_table);
	in->sysctl_header = nullptr;
	in->sysctl_table = nullptr;
	if (sock *sk = net->ipv6.icmp_sk)
		sock_release(sk->sk_socket);
	net->ipv6.icmp_sk = nullptr;
}

int
icmp6_net_init(net_namespace *net)
{
	int err = control_sock_create(net);
	if (err) {
		printk(KERN_ERR "IPv6: Failed to initialize the ICMP6 control socket (err %d)\n",
		       err);
		return err;
	}
	err = sysctl_start(net);
	if (err)
		icmp6_net_exit(net);
	return err;
}

pernet_ops icmp6_net_ops = {
	.list = {},
	.init = icmp6_net_init,
	.exit = icmp6_net_exit,
	.exit_batch = nullptr,
	.id = &icmp6_net_id,
	.size = sizeof(icmp6_net),
};

void
icmp6_error_handler(sk_buff *skb, void *, u8 type, u8, int offset, u32 info)
{
	net_namespace *net = dev_net(skb->dev);
	if (type == ICMPV6_PKT_TOOBIG)
		ip6_update_pmtu(skb, net, info, 0, 0);
	else if (type == ICMPV6_REDIRECT)
		ip6_redirect(skb, net, skb->dev->ifindex, 0);
	// Errors about our Echo Requests go to the ping socket that sent them.
	ping_err(skb, offset, info);
}

int
proto_start()
{
	if (!control_proto.obj_size) {
		strlcpy(control_proto.name, "ICMPv6", sizeof(control_proto.name));
		control_proto.obj_size = sizeof(icmp6_control_object);
		control_proto.close = control_close;
		control_proto.hash = control_hash;
	}
	return proto_register(&control_proto, true);
}

// No process writes on the control socket, so nobody waits for its send room: a freed
// reply has no one to wake.
void
control_write_space(sock *)
{
}

} // namespace

const inet6_protocol icmp6_protocol = {
	.early_demux = nullptr,
	.handler = icmp6_receive,
	.err_handler = icmp6_error_handler,
	.flags = INET6_PROTO_NOPOLICY | INET6_PROTO_FINAL,
};

int
icmp6_control_sock_create(net_namespace *net, sock **out)
{
	if (const int err = inet6_register_protosw(&control_entry))
		return err;
	const int err = inet_ctl_sock_create(out, AF_INET6, SOCK_RAW, NEXTHDR_ICMP, net);
	inet6_unregister_protosw(&control_entry);
	if (err)
		return err;
	sock_assume_unshared(*out);
	(*out)->sndbuf = control_sndbuf;
	(*out)->write_space = control_write_space;
	// With nobody to wake, a sent reply's free is the charge's subtraction alone, which a
	// transmit reclaim may also do when it keeps the reply's buffer.
	sock_set_flag(*out, SOCK_USE_WRITE_QUEUE);
	return 0;
}

void
icmp6_debug(const char *text)
{
	if (net_msg_warn && net_ratelimit())
		printk(KERN_DEBUG "%s", text);
}

int
icmpv6_start()
{
	int err = proto_start();
	if (err)
		return err;
	err = register_pernet_subsys(&icmp6_net_ops);
	if (err)
		goto unregister_proto;
	if (inet6_add_protocol(&icmp6_protocol, NEXTHDR_ICMP) < 0) {
		err = -EAGAIN;
		goto fail;
	}
	err = inet6_register_icmp_sender(icmp6_error_xmit);
	if (err) {
		inet6_del_protocol(&icmp6_protocol, NEXTHDR_ICMP);
		goto fail;
	}
	return 0;
fail:
	printk(KERN_ERR "IPv6: Failed to register ICMP6 protocol\n");
	unregister_pernet_subsys(&icmp6_net_ops);
unregister_proto:
	proto_unregister(&control_proto);
	return err;
}

void
icmpv6_stop()
{
	inet6_unregister_icmp_sender(icmp6_error_xmit);
	inet6_del_protocol(&icmp6_protocol, NEXTHDR_ICMP);
	unregister_pernet_subsys(&icmp6_net_ops);
	proto_unregister(&control_proto);
}

bool
icmpv6_err_convert(u8 type, u8 code, int *err)
{
	struct unreach_error {
		int error;
		bool fatal;
	};
	static constexpr unreach_error unreach[] = {
		{ENETUNREACH, false},	// no route
		{EACCES, true},		// administratively prohibited
		{EHOSTUNREACH, false},	// beyond the scope of the source
		{EHOSTUNREACH, false},	// address unreachable
		{ECONNREFUSED, true},	// port unreachable
		{EACCES, true},		// source address failed policy
		{EACCES, true},		// reject route
	};
	switch (type) {
	case ICMPV6_DEST_UNREACH:
		if (code < sizeof(unreach) / sizeof(unreach[0])) {
			*err = unreach[code].error;
			return unreach[code].fatal;
		}
		*err = EPROTO;
		return true;
	case ICMPV6_PKT_TOOBIG:
		*err = EMSGSIZE;
		return false;
	case ICMPV6_TIME_EXCEED:
		*err = EHOSTUNREACH;
		return false;
	case ICMPV6_PARAMPROB:
		*err = EPROTO;
		return true;
	default:
		*err = EPROTO;
		return false;
	}
}

} // namespace kernel
