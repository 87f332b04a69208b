// The raw IPv6 sock: its proto record and socket operations, set-up (ICMPv6 and Mobility
// Header socks start with their checksum on), bind, the ICMPv6 filter and checksum
// options, and registration.
//
// Bind and the options run in process context under the socket lock.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv6/ipv6.h>
#include "../cork/ipv6_cork.h"
#include <kernel/net/ipv6/ipv6_datagram.h>
#include "ipv6_raw.h"
#include "../mroute/mroute6.h"
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/tcp/tcp_states.h>
#include <kernel/net/udp/udp.h>
#include <kernel/printk/printk.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/atomic.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>

#include "../sockopt/ipv6_sockopt.h"
#include "raw6_internal.h"

namespace kernel {

namespace {

int
raw6_sock_setup(sock *sk)
{
	raw6_sock *rp = raw6_sk(sk);
	rp->checksum = 0;
	rp->offset = 0;
	memset(rp->filter, 0, sizeof(rp->filter));
	if (sk->common.num == IPPROTO_ICMPV6) {
		rp->checksum = 1;
		rp->offset = 2;
	} else if (sk->common.num == NEXTHDR_MOBILITY) {
		rp->checksum = 1;
		rp->offset = 4;
	}
	return 0;
}

void
raw6_close(sock *sk, long)
{
	if (sk->common.num == IPPROTO_RAW)
		(void)ip6_router_alert_control(sk, -1);
	// A multicast-routing daemon's socket takes its mifs and entries with it.
	if (sk->common.num == IPPROTO_ICMPV6)
		(void)ip6mr_socket_done(sk);
	sk_common_release(sk);
}

void
raw6_sock_destroy(sock *sk)
{
	{
		sock_guard guard(sk);
		ip6_flush_pending_frames(sk);
	}
	inet6_destroy_sock(sk);
}

int
raw6_bind_locked(sock *sk, const sockaddr_in6 *addr, int addr_len)
{
	if (sk->common.state != SOCK_STATE_CLOSE)
		return -EINVAL;
	const auto *a = reinterpret_cast<const in6_addr *>(addr->sin6_addr);
	const unsigned type = ipv6_addr_type(a);
	if (!ipv6_addr_any(a)) {
		net_device *dev = nullptr;
		if (ipv6_addr_needs_scope(a)) {
			if (addr_len >= int(sizeof(sockaddr_in6)) && addr->sin6_scope_id)
				sk->common.bound_dev_if = int(addr->sin6_scope_id);
			if (!sk->common.bound_dev_if)
				return -EINVAL;
			dev = __dev_get_by_index(&init_net, sk->common.bound_dev_if);
			if (!dev)
				return -ENODEV;
		}
		if (!(type & IPV6_ADDR_MULTICAST) && !ipv6_chk_addr(&init_net, a, dev, 0))
			return -EADDRNOTAVAIL;
		// The IPv4 view of an IPv6-only bind.
		sk->common.rcv_saddr = inet_sk(sk)->source_addr = cpu_to_be32(0x7f000006);
	}
	memcpy(sk->common.v6_rcv_saddr, a, 16);
	if (!(type & IPV6_ADDR_MULTICAST))
		memcpy(&inet6_sk(sk)->saddr, a, 16);
	return 0;
}

int
raw6_bind_addr(sock *sk, void *uaddr, int addr_len)
{
	const auto *addr = static_cast<const sockaddr_in6 *>(uaddr);
	if (addr_len < 24 || addr->sin6_family != AF_INET6)
		return -EINVAL;
	if (ipv6_addr_v4mapped(reinterpret_cast<const in6_addr *>(addr->sin6_addr)))
		return -EADDRNOTAVAIL;
	sock_guard guard(sk);
	return raw6_bind_locked(sk, addr, addr_len);
}

int
raw6_connect(sock *sk, void *addr, int addr_len)
{
	if (addr_len >= 2 && static_cast<const sockaddr *>(addr)->sa_family != AF_INET6)
		return -EAFNOSUPPORT;
	return ip6_datagram_connect(sk, addr, addr_len);
}

// ---- Options ----

int
set_filter(sock *sk, user_ptr<const void> optval, unsigned optlen)
{
	if (sk->common.num != IPPROTO_ICMPV6)
		return -EOPNOTSUPP;
	raw6_sock *rp = raw6_sk(sk);
	const unsigned len = optlen > sizeof(rp->filter) ? sizeof(rp->filter) : optlen;
	if (copy_from_user(rp->filter, optval, len)) {
		memset(rp->filter, 0, sizeof(rp->filter));
		return -EFAULT;
	}
	return 0;
}

int
get_filter(sock *sk, user_ptr<void> optval, user_ptr<int> optlen)
{
	if (sk->common.num != IPPROTO_ICMPV6)
		return -EOPNOTSUPP;
	int len;
	if (get_user(len, user_ptr<const int>(optlen)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	const raw6_sock *rp = raw6_sk(sk);
	if (len > int(sizeof(rp->filter)))
		len = sizeof(rp->filter);
	if (put_user(len, optlen) || copy_to_user(optval, rp->filter, size_t(len)))
		return -EFAULT;
	return 0;
}

int
set_checksum(sock *sk, int level, user_ptr<const void> optval, unsigned optlen)
{
	// ICMPv6 always carries its checksum at offset 2.
	if (level == SOL_IPV6 && sk->common.num == IPPROTO_ICMPV6)
		return -EINVAL;
	int val;
	if (optlen < sizeof(int))
		return -EINVAL;
	if (get_user(val, user_ptr_cast<const int>(optval)))
		return -EFAULT;
	if (val > 0 && (val & 1))
		return -EINVAL;
	raw6_sock *rp = raw6_sk(sk);
	if (val < 0) {
		rp->checksum = 0;
	} else {
		rp->checksum = 1;
		rp->offset = val;
	}
	return 0;
}

int
get_checksum(sock *sk, user_ptr<void> optval, user_ptr<int> optlen)
{
	int len;
	if (get_user(len, user_ptr<const int>(optlen)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	const raw6_sock *rp = raw6_sk(sk);
	const int val = rp->checksum ? rp->offset : -1;
	if (len > int(sizeof(int)))
		len = sizeof(int);
	if (put_user(len, optlen) || copy_to_user(optval, &val, size_t(len)))
		return -EFAULT;
	return 0;
}

int
raw6_set_option(sock *sk, int level, int optname, void *optval, unsigned optlen)
{
	const user_ptr<const void> where{reinterpret_cast<uintptr_t>(optval)};
	if (level == SOL_ICMPV6)
		return optname == ICMP6_FILTER ? set_filter(sk, where, optlen) : -ENOPROTOOPT;
	if ((level == SOL_RAW || level == SOL_IPV6) && optname == IPV6_CHECKSUM)
		return set_checksum(sk, level, where, optlen);
	if (level == SOL_RAW)
		return -ENOPROTOOPT;
	if (level != SOL_IPV6)
		return -ENOPROTOOPT;
	return ipv6_setsockopt(sk, optname, where, optlen);
}

int
raw6_get_option(sock *sk, int level, int optname, void *optval, int *optlen)
{
	const user_ptr<void> where{reinterpret_cast<uintptr_t>(optval)};
	const user_ptr<int> length{reinterpret_cast<uintptr_t>(optlen)};
	if (level == SOL_ICMPV6)
		return optname == ICMP6_FILTER ? get_filter(sk, where, length) : -ENOPROTOOPT;
	if ((level == SOL_RAW || level == SOL_IPV6) && optname == IPV6_CHECKSUM)
		return get_checksum(sk, where, length);
	if (level != SOL_IPV6)
		return -ENOPROTOOPT;
	return ipv6_getsockopt(sk, optname, where, length);
}

// The payload length of the first queued packet (raw packets wait from their upper-layer
// header on); 0 when none.
int
raw6_first_packet_length(sock *sk)
{
	local_bh_disable();
	const sk_buff *skb = skb_peek(&sk->receive_queue);
	const int amount = skb ? int(skb->len) : 0;
	local_bh_enable();
	return amount;
}

int
raw6_ioctl_queue_sizes(sock *sk, int cmd, unsigned long arg)
{
	const user_ptr<int> where{arg};
	switch (unsigned(cmd)) {
	case SIOCOUTQ:
		return put_user(atomic_read(&sk->wmem_alloc) - 1, where) ? -EFAULT : 0;
	case SIOCINQ:
		return put_user(raw6_first_packet_length(sk), where) ? -EFAULT : 0;
	default:
		return ip6mr_counter_ioctl(sk, cmd, arg);
	}
}

constinit proto rawv6_prot = [] {
	proto p = {};
	p.close = raw6_close;
	p.connect = raw6_connect;
	p.disconnect = udp_disconnect;
	p.init = raw6_sock_setup;
	p.destroy = raw6_sock_destroy;
	p.ioctl = raw6_ioctl_queue_sizes;
	p.setsockopt = raw6_set_option;
	p.getsockopt = raw6_get_option;
	p.sendmsg = raw6_send_message;
	p.recvmsg = raw6_receive_message;
	p.bind = raw6_bind_addr;
	p.backlog_rcv = raw6_queue_datagram;
	p.hash = raw_hash_sk;
	p.unhash = raw_unhash_sk;
	p.obj_size = sizeof(raw6_sock);
	p.h = &raw_v6_hashinfo;
	__builtin_memcpy(p.name, "RAWv6", 6);
	return p;
}();

constexpr socket_ops
inet6_raw_table()
{
	return {
		.family = AF_INET6,
		.release = inet6_release,
		.bind = inet6_bind,
		.connect = inet_dgram_connect,
		.socketpair = sock_no_socketpair,
		.accept = sock_no_accept,
		.getname = inet6_getname,
		.poll = datagram_poll,
		.ioctl = inet_ioctl,
		.listen = sock_no_listen,
		.shutdown = inet_shutdown,
		.setsockopt = sock_common_setsockopt,
		.getsockopt = sock_common_getsockopt,
		.sendmsg = inet_sendmsg,
		.recvmsg = inet_recvmsg,
		.mmap = sock_no_mmap,
		.sendpage = inet_sendpage,
	};
}

constinit const socket_ops inet6_raw_ops = inet6_raw_table();

inet_switch_entry rawv6_switch = {
	.list = {},
	.type = SOCK_RAW,
	.protocol = IPPROTO_IP,
	.prot = &rawv6_prot,
	.ops = &inet6_raw_ops,
	.flags = INET_PROTOSW_REUSE,
};

} // namespace

int
rawv6_start()
{
	for (hlist_head &chain : raw_v6_hashinfo.chains)
		hlist_head_init(&chain);
	if (int err = proto_register(&rawv6_prot, true))
		return err;
	if (int err = inet6_register_protosw(&rawv6_switch)) {
		proto_unregister(&rawv6_prot);
		return err;
	}
	if (raw6_listing_init())
		printk(KERN_ERR "IPv6: cannot register /proc/net/raw6\n");
	return 0;
}

void
rawv6_stop()
{
	raw6_listing_exit();
	inet6_unregister_protosw(&rawv6_switch);
	proto_unregister(&rawv6_prot);
}

} // namespace kernel
