// The INET family as the socket layer sees it: creation through the protocol switch, the
// family-wide socket operations (bind, datagram connect, names, ioctls, shutdown, release,
// the send and receive forwarders with automatic binding), kernel control sockets, route
// rebuilding, the sock destructor, and inet_init, which starts IPv4 in its fixed order.
//
// Socket operations that change sock state hold the socket lock.
#include <kernel/cred/capability.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/module/kmod.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/ping.h>
#include <kernel/net/ipv4/igmp.h>
#include <kernel/net/mroute/mroute.h>
#include <kernel/net/ipv4/raw.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_calls.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/net/udp/udp.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/fs/fcntl.h>
#include <uapi/net/if_arp.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>

namespace kernel {

namespace {

net_namespace *
sock_net(const sock *)
{
	return &init_net;
}

// Whether entry serves protocol (a request of 0 takes the entry's protocol; a wild-card
// entry serves any protocol but 0).
bool
switch_entry_matches(const inet_switch_entry *entry, int *protocol)
{
	if (*protocol == entry->protocol)
		return *protocol != IPPROTO_IP;
	if (*protocol == IPPROTO_IP) {
		*protocol = entry->protocol;
		return true;
	}
	return entry->protocol == IPPROTO_IP;
}

// The entry for (type, protocol), or null with *err the lookup's error.
const inet_switch_entry *
switch_lookup(unsigned type, int *protocol, int *err)
{
	*err = -ESOCKTNOSUPPORT;
	list_link *head = &inet_switch_lists[type];
	list_link *pos;
	list_for_each(pos, head) {
		const inet_switch_entry *entry = container_of(pos, inet_switch_entry, list);
		*err = -EPROTONOSUPPORT;
		if (switch_entry_matches(entry, protocol))
			return entry;
	}
	return nullptr;
}

// Two module requests, then the lookup's error.
const inet_switch_entry *
switch_find(unsigned type, int *protocol, int *err)
{
	const int requested = *protocol;
	const inet_switch_entry *entry = switch_lookup(type, protocol, err);
	if (!entry) {
		(void)__request_module(true, "net-pf-%d-proto-%d-type-%d", AF_INET, requested, type);
		entry = switch_lookup(type, protocol, err);
	}
	if (!entry) {
		(void)__request_module(true, "net-pf-%d-proto-%d", AF_INET, requested);
		entry = switch_lookup(type, protocol, err);
	}
	return entry;
}

void
inet_sock_defaults(inet_sock *inet, const inet_switch_entry *entry, int protocol)
{
	sock *sk = &inet->sk;
	sk->common.reuse = entry->flags & INET_PROTOSW_REUSE ? 1 : 0;
	inet->is_connection = entry->flags & INET_PROTOSW_ICSK ? 1 : 0;
	inet->no_defrag = 0;
	if (sk->type == SOCK_RAW) {
		sk->common.num = static_cast<u16>(protocol);
		if (protocol == IPPROTO_RAW)
			inet->header_included = 1;
	}
	inet->pmtu_mode = init_net.ipv4.sysctl_ip_no_pmtu_disc ? IP_PMTUDISC_DONT
							     : IP_PMTUDISC_WANT;
	inet->ip_id = 0;
}

} // namespace

int
inet_create_socket(net_namespace *net, socket *sock, int protocol, int kern)
{
	if (protocol < 0 || protocol >= static_cast<int>(IPPROTO_MAX))
		return -EINVAL;
	sock->state = SS_UNCONNECTED;
	if (sock->type >= SOCK_MAX)
		return -ESOCKTNOSUPPORT;
	int err;
	const inet_switch_entry *entry = switch_find(sock->type, &protocol, &err);
	if (!entry)
		return err;
	if (sock->type == SOCK_RAW && !kern && !ns_capable(net->user_ns, CAP_NET_RAW))
		return -EPERM;

	sock->ops = entry->ops;
	proto *prot = entry->prot;
	if (!prot->slab)
		printk(KERN_WARNING "IPv4: protocol %s has no sock cache\n", prot->name);
	struct sock *sk = sk_alloc(net, AF_INET, GFP_KERNEL, prot);
	if (!sk)
		return -ENOBUFS;
	inet_sock *inet = inet_sk(sk);
	sk->type = sock->type;
	inet_sock_defaults(inet, entry, protocol);

	sock_init_data(sock, sk);
	sk->destruct = inet_sock_destruct;
	sk->protocol = static_cast<u8>(protocol);
	sk->backlog_rcv = prot->backlog_rcv;
	inet->unicast_ttl = -1;
	inet->multicast_loop = 1;
	inet->multicast_ttl = 1;
	inet->multicast_all = 1;
	inet->multicast_ifindex = 0;
	inet->multicast_memberships = nullptr;
	inet->recv_tos = 0;

	if (sk->common.num) {
		inet->source_port = cpu_to_be16(sk->common.num);
		prot->hash(sk);
	}
	if (prot->init) {
		err = prot->init(sk);
		if (err) {
			sk_common_release(sk);
			return err;
		}
	}
	return 0;
}

const proto_family inet_proto_family = {
	.family = AF_INET,
	.create = inet_create_socket,
};

// ---- Socket operations ----

int
inet_release(socket *sock)
{
	struct sock *sk = sock->sk;
	if (!sk)
		return 0;
	sock_mc_drop_all(sk);
	const long timeout = sock_flag(sk, SOCK_LINGER) ? read_unlocked(&sk->lingertime) : 0;
	sock->sk = nullptr;
	sk->common.prot->close(sk, timeout);
	return 0;
}

namespace {

struct bind_request {
	u32 addr;
	u16 port;	// host order
};

// The checks that need no lock: 0 or the error.
int
bind_check(socket *sock, const sockaddr *uaddr, int addr_len, bind_request *req)
{
	if (addr_len < static_cast<int>(sizeof(sockaddr_in)))
		return -EINVAL;
	const auto *addr = reinterpret_cast<const sockaddr_in *>(uaddr);
	memcpy(&req->addr, addr->sin_addr, 4);
	req->port = be16_to_cpu(addr->sin_port);
	if (addr->sin_family != AF_INET && !(addr->sin_family == AF_UNSPEC && !req->addr))
		return -EAFNOSUPPORT;
	struct sock *sk = sock->sk;
	net_namespace *net = sock_net(sk);
	const inet_sock *inet = inet_sk(sk);
	const unsigned type = inet_addr_type(net, req->addr);
	if (!net->ipv4.sysctl_ip_nonlocal_bind && !inet->free_bind && !inet->transparent_proxy &&
	    req->addr && type != RTN_LOCAL && type != RTN_MULTICAST && type != RTN_BROADCAST)
		return -EADDRNOTAVAIL;
	if (req->port && req->port < 1024 && !ns_capable(net->user_ns, CAP_NET_BIND_SERVICE))
		return -EACCES;
	return 0;
}

int
bind_locked(struct sock *sk, const bind_request *req)
{
	inet_sock *inet = inet_sk(sk);
	if (sk->common.state != SOCK_STATE_CLOSE || sk->common.num)
		return -EINVAL;
	const unsigned type = inet_addr_type(sock_net(sk), req->addr);
	sk->common.rcv_saddr = inet->source_addr = req->addr;
	if (type == RTN_MULTICAST || type == RTN_BROADCAST)
		inet->source_addr = 0;	// the output device chooses
	if (sk->common.prot->get_port(sk, req->port)) {
		sk->common.rcv_saddr = inet->source_addr = 0;
		return -EADDRINUSE;
	}
	if (sk->common.rcv_saddr)
		sk->userlocks |= SOCK_BINDADDR_LOCK;
	if (req->port)
		sk->userlocks |= SOCK_BINDPORT_LOCK;
	inet->source_port = cpu_to_be16(sk->common.num);
	sk->common.daddr = 0;
	sk->common.dport = 0;
	if (dst *old = xchg(&sk->dst_cache, static_cast<dst *>(nullptr)))
		dst_release(old);
	sk->common.tx_queue_mapping = -1;
	return 0;
}

} // namespace

int
inet_bind(socket *sock, sockaddr *uaddr, int addr_len)
{
	struct sock *sk = sock->sk;
	if (sk->common.prot->bind)
		return sk->common.prot->bind(sk, uaddr, addr_len);
	bind_request req;
	int err = bind_check(sock, uaddr, addr_len, &req);
	if (err)
		return err;
	sock_guard guard(sk);
	err = bind_locked(sk, &req);
	return err;
}

int
inet_bind_ephemeral(struct sock *sk)
{
	sock_guard guard(sk);
	int err = 0;
	if (!sk->common.num) {
		if (sk->common.prot->get_port(sk, 0))
			err = -EAGAIN;
		else
			inet_sk(sk)->source_port = cpu_to_be16(sk->common.num);
	}
	return err;
}

int
inet_dgram_connect(socket *sock, sockaddr *uaddr, int addr_len, int flags)
{
	struct sock *sk = sock->sk;
	if (addr_len < 2)
		return -EINVAL;
	if (uaddr->sa_family == AF_UNSPEC)
		return sk->common.prot->disconnect(sk, flags);
	if (!inet_sk(sk)->source_port && inet_bind_ephemeral(sk))
		return -EAGAIN;
	return sk->common.prot->connect(sk, uaddr, addr_len);
}

int
inet_getname(socket *sock, sockaddr *uaddr, int *addr_len, int peer)
{
	const struct sock *sk = sock->sk;
	const inet_sock *inet = inet_sk(sk);
	auto *sin = reinterpret_cast<sockaddr_in *>(uaddr);
	sin->sin_family = AF_INET;
	if (peer) {
		constexpr u8 syn_sent = 2;
		if (!sk->common.dport ||
		    (peer == 1 && (sk->common.state == SOCK_STATE_CLOSE || sk->common.state == syn_sent)))
			return -ENOTCONN;
		sin->sin_port = sk->common.dport;
		memcpy(sin->sin_addr, &sk->common.daddr, 4);
	} else {
		const u32 addr = sk->common.rcv_saddr ? sk->common.rcv_saddr : inet->source_addr;
		sin->sin_port = inet->source_port;
		memcpy(sin->sin_addr, &addr, 4);
	}
	memset(sin->sin_zero, 0, sizeof(sin->sin_zero));
	*addr_len = sizeof(*sin);
	return 0;
}

int
inet_ioctl(socket *sock, unsigned cmd, unsigned long arg)
{
	struct sock *sk = sock->sk;
	net_namespace *net = sock_net(sk);
	const user_ptr<void> where{arg};
	switch (cmd) {
	case SIOCGSTAMP:
		return sock_get_timestamp(sk, where);
	case SIOCGSTAMPNS:
		return sock_get_timestampns(sk, where);
	case SIOCADDRT:
	case SIOCDELRT:
	case SIOCRTMSG:
		return fib_route_ioctl(&init_net, cmd, arg);
	case SIOCDARP:
	case SIOCGARP:
	case SIOCSARP:
		return arp_ioctl_handler(net, cmd, where);
	case SIOCGIFADDR:
	case SIOCSIFADDR:
	case SIOCGIFBRDADDR:
	case SIOCSIFBRDADDR:
	case SIOCGIFNETMASK:
	case SIOCSIFNETMASK:
	case SIOCGIFDSTADDR:
	case SIOCSIFDSTADDR:
	case SIOCSIFPFLAGS:
	case SIOCGIFPFLAGS:
	case SIOCSIFFLAGS:
		return inet_ifaddr_ioctl(net, cmd, where);
	default:
		if (sk->common.prot->ioctl)
			return sk->common.prot->ioctl(sk, static_cast<int>(cmd), arg);
		return -EIOCTL_UNKNOWN;
	}
}

int
inet_shutdown(socket *sock, int how)
{
	struct sock *sk = sock->sk;
	const int mask = how + 1;
	if (mask < 1 || mask > 3)
		return -EINVAL;
	constexpr u8 syn_sent = 2, syn_recv = 3, listen = 10;
	sock_guard guard(sk);
	const u8 state = sk->common.state;
	if (sock->state == SS_CONNECTING)
		sock->state = state == syn_sent || state == syn_recv || state == SOCK_STATE_CLOSE
				      ? SS_DISCONNECTING
				      : SS_CONNECTED;
	int err = 0;
	if ((state == listen && (mask & RCV_SHUTDOWN)) || state == syn_sent) {
		err = sk->common.prot->disconnect(sk, O_NONBLOCK);
		sock->state = err ? SS_DISCONNECTING : SS_UNCONNECTED;
	} else if (state != listen) {
		if (state == SOCK_STATE_CLOSE)
			err = -ENOTCONN;
		sk->shutdown |= static_cast<u32>(mask);
		if (sk->common.prot->shutdown)
			sk->common.prot->shutdown(sk, mask);
	}
	sk->state_change(sk);
	return err;
}

namespace {

int
autobind(struct sock *sk)
{
	if (!inet_sk(sk)->source_port && !sk->common.prot->no_autobind &&
	    inet_bind_ephemeral(sk))
		return -EAGAIN;
	return 0;
}

} // namespace

int
inet_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size)
{
	struct sock *sk = sock->sk;
	if (autobind(sk))
		return -EAGAIN;
	return sk->common.prot->sendmsg(iocb, sk, msg, size);
}

int
inet_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags)
{
	return sock_common_recvmsg(iocb, sock, msg, size, flags);
}

ssize_t
inet_sendpage(socket *sock, page *pg, int offset, size_t size, int flags)
{
	struct sock *sk = sock->sk;
	if (autobind(sk))
		return -EAGAIN;
	if (sk->common.prot->sendpage)
		return sk->common.prot->sendpage(sk, pg, offset, size, flags);
	return sock_no_sendpage(sock, pg, offset, size, flags);
}

// The tables of the three kinds of socket. Connecting, listening and accepting streams,
// the transports' polls and the option forwarders come with the transports.
namespace {

// The slots every kind shares; connect and poll are the kind's own.
constexpr socket_ops
inet_ops_table(int (*connect)(socket *, sockaddr *, int, int),
	       unsigned (*poll)(file *, socket *, poll_registration *))
{
	return {
		.family = AF_INET,
		.release = inet_release,
		.bind = inet_bind,
		.connect = connect,
		.socketpair = sock_no_socketpair,
		.accept = sock_no_accept,
		.getname = inet_getname,
		.poll = poll,
		.ioctl = inet_ioctl,
		.listen = sock_no_listen,
		.shutdown = inet_shutdown,
		// Options of levels other than SOL_SOCKET go to the transport, which hands
		// the IP level on.
		.setsockopt = sock_common_setsockopt,
		.getsockopt = sock_common_getsockopt,
		.sendmsg = inet_sendmsg,
		.recvmsg = inet_recvmsg,
		.mmap = sock_no_mmap,
		.sendpage = inet_sendpage,
	};
}

// Streams connect with a handshake, listen and accept.
constexpr socket_ops
inet_stream_table()
{
	socket_ops ops = inet_ops_table(inet_stream_connect, tcp_poll);
	ops.accept = inet_accept;
	ops.listen = inet_listen;
	return ops;
}

} // namespace

constinit const socket_ops inet_stream_ops = inet_stream_table();
constinit const socket_ops inet_dgram_ops = inet_ops_table(inet_dgram_connect, udp_poll);
constinit const socket_ops inet_raw_ops = inet_ops_table(inet_dgram_connect, datagram_poll);

// ---- Routes, control sockets, destruction ----

int
inet_sk_rebuild_header(struct sock *sk) REQUIRES(sk->lock)
{
	if (inet_sk_route_check(sk))
		return 0;
	inet_sock *inet = inet_sk(sk);
	const ip_options_holder *opt = inet->options;
	const u32 daddr = opt && opt->opt.srr ? opt->opt.faddr : sk->common.daddr;
	flow_key *fl = &inet->cork_state.fl;
	inet_sk_flow_fill(fl, sk, daddr);
	ipv4_route *rt = ip_route_output_flow(sock_net(sk), fl, sk);
	if (!IS_ERR(rt)) {
		inet_sk_route_set(sk, &rt->entry);
		return 0;
	}
	// Choosing a new source for a connection whose address vanished comes with TCP.
	const int err = static_cast<int>(PTR_ERR(rt));
	sk->route_caps = 0;
	sk->err_soft = -err;
	return err;
}

int
inet_ctl_sock_create(struct sock **out, unsigned short family, unsigned short type,
		     unsigned char protocol, net_namespace *)
{
	socket *sock;
	const int err = sock_create_kern(family, type, protocol, &sock);
	if (err < 0)
		return err;
	struct sock *sk = sock->sk;
	sk->allocation = GFP_ATOMIC;
	if (sk->common.prot->unhash)
		sk->common.prot->unhash(sk);
	*out = sk;
	return 0;
}

void
inet_sock_destruct(struct sock *sk)
{
	sock_assume_unshared(sk);
	inet_sock *inet = inet_sk(sk);
	skb_queue_purge(&sk->receive_queue);
	skb_queue_purge(&sk->error_queue);
	sk_mem_reclaim(sk);
	if (sk->type == SOCK_STREAM && sk->common.state != SOCK_STATE_CLOSE) {
		printk(KERN_ERR "IPv4: Attempt to release TCP socket in state %d %p\n",
		       sk->common.state, sk);
		return;
	}
	if (!sock_flag(sk, SOCK_DEAD)) {
		printk(KERN_ERR "IPv4: Attempt to release alive inet socket %p\n", sk);
		return;
	}
	const int leftovers[] = {atomic_read(&sk->rmem_alloc), atomic_read(&sk->wmem_alloc),
				 sk->wmem_queued, sk->forward_alloc};
	for (const int left : leftovers)
		if (left)
			warn_slowpath_null("net/ipv4/af_inet", __LINE__);
	ip_options_free_record(inet->options);
	inet->options = nullptr;
	if (dst *old = xchg(&sk->dst_cache, static_cast<dst *>(nullptr)))
		dst_release(old);
	if (dst *rx = static_cast<dst *>(xchg(&sk->rx_dst, static_cast<void *>(nullptr))))
		dst_release(rx);
}

// ---- Start-up ----

namespace {

int
inet_net_defaults_init(net_namespace *net)
{
	net->ipv4.ip_local_ports.range[0] = 32768;
	net->ipv4.ip_local_ports.range[1] = 61000;
	net->ipv4.ping_group_range.range[0] = 1;
	net->ipv4.ping_group_range.range[1] = 0;
	return 0;
}

void
inet_net_defaults_exit(net_namespace *)
{
}

pernet_ops inet_net_defaults_ops = {
	.init = inet_net_defaults_init,
	.exit = inet_net_defaults_exit,
};

inet_switch_entry inet_builtin_switch[] = {
	{.type = SOCK_STREAM, .protocol = IPPROTO_TCP, .prot = &tcp_prot,
	 .ops = &inet_stream_ops, .flags = INET_PROTOSW_PERMANENT | INET_PROTOSW_ICSK},
	{.type = SOCK_DGRAM, .protocol = IPPROTO_UDP, .prot = &udp_prot,
	 .ops = &inet_dgram_ops, .flags = INET_PROTOSW_PERMANENT},
	{.type = SOCK_DGRAM, .protocol = IPPROTO_ICMP, .prot = &ping_prot,
	 .ops = &inet_dgram_ops, .flags = INET_PROTOSW_REUSE},
	{.type = SOCK_RAW, .protocol = IPPROTO_IP, .prot = &raw_socket_proto,
	 .ops = &inet_raw_ops, .flags = INET_PROTOSW_REUSE},
};

// The /proc listings; when one fails, those before it go again and start-up goes on.
void
inet_listings_init()
{
	if (raw4_listing_init())
		return;
	if (tcp_proc_init()) {
		raw4_listing_exit();
		return;
	}
	if (udp4_listing_init()) {
		tcp4_proc_pernet_unregister();
		raw4_listing_exit();
		return;
	}
	if (ping_v4_listing_init()) {
		udp4_listing_exit();
		tcp4_proc_pernet_unregister();
		raw4_listing_exit();
	}
}

} // namespace

// TCP, UDP, UDP-Lite and ping sockets, multicast routing, the socket listings and
// reassembly join this order as they are built; their steps are empty until then.
__init int
inet_init()
{
	if (int err = proto_register(&tcp_prot, true))
		return err;
	if (int err = proto_register(&udp_prot, true)) {
		proto_unregister(&tcp_prot);
		return err;
	}
	if (int err = proto_register(&raw_socket_proto, true)) {
		proto_unregister(&udp_prot);
		proto_unregister(&tcp_prot);
		return err;
	}
	if (int err = proto_register(&ping_prot, true)) {
		proto_unregister(&raw_socket_proto);
		proto_unregister(&udp_prot);
		proto_unregister(&tcp_prot);
		return err;
	}
	if (int err = sock_register(&inet_proto_family)) {
		proto_unregister(&ping_prot);
		proto_unregister(&raw_socket_proto);
		proto_unregister(&udp_prot);
		proto_unregister(&tcp_prot);
		return err;
	}
	if (inet_add_protocol(&icmp_protocol, IPPROTO_ICMP) < 0)
		printk(KERN_CRIT "IPv4: %s: Cannot add ICMP protocol\n", "inet_init");
	if (inet_add_protocol(&udp_protocol, IPPROTO_UDP) < 0)
		printk(KERN_CRIT "IPv4: %s: Cannot add UDP protocol\n", "inet_init");
	if (inet_add_protocol(&tcp_protocol, IPPROTO_TCP) < 0)
		printk(KERN_CRIT "IPv4: %s: Cannot add TCP protocol\n", "inet_init");
	if (inet_add_protocol(&igmp_protocol, IPPROTO_IGMP) < 0)
		printk(KERN_CRIT "IPv4: %s: Cannot add IGMP protocol\n", "inet_init");
	inet_switch_lists_init();
	for (inet_switch_entry &entry : inet_builtin_switch)
		inet_register_protosw(&entry);
	arp_start();
	ipv4_core_boot_init();
	tcp_v4_boot_init();
	tcp_boot_init();
	udp_boot_init();
	udplite4_register();
	ping_hash_init();
	icmp_start();
	if (ipmr_subsys_init())
		printk(KERN_CRIT "IPv4: %s: Cannot init ipv4 mroute\n", "inet_init");
	if (register_pernet_subsys(&inet_net_defaults_ops))
		printk(KERN_CRIT "IPv4: %s: Cannot init ipv4 inet pernet ops\n", "inet_init");
	if (register_pernet_subsys(&ipv4_mib_ops))
		printk(KERN_CRIT "IPv4: %s: Cannot init ipv4 mibs\n", "inet_init");
	inet_listings_init();
	ipv4_frag_init();
	dev_add_pack(&ipv4_packet_handler);
	return 0;
}
fs_initcall(inet_init);

} // namespace kernel
