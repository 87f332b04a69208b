// The raw IPv4 sock: its proto record and the calls that are not sending or queueing:
// life cycle, bind, the receive call, the SOL_RAW options and the queue ioctls.
//
// Options and bind run in process context; the receive call sleeps in the datagram layer.
#include <kernel/errno.h>
#include <kernel/net/mroute/mroute.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_cork.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/raw.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/udp/udp.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <uapi/net/icmp.h>
#include <uapi/net/in.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>

#include "raw_internal.h"

namespace kernel {

namespace {

void
raw_sock_close(sock *sk, long)
{
	(void)ip_router_alert_control(sk, false, nullptr);
	sk_common_release(sk);
}

void
raw_sock_destroy(sock *sk)
{
	sock_guard guard(sk);
	ipv4_flush_pending(sk);
}

int
raw_sock_init(sock *sk)
{
	if (sk->common.num == IPPROTO_ICMP)
		raw_sk(sk)->icmp_filter_bits = 0;
	return 0;
}

int
raw_sock_bind(sock *sk, void *uaddr, int addr_len)
{
	if (sk->common.state != SOCK_STATE_CLOSE || addr_len < int(sizeof(sockaddr_in)))
		return -EINVAL;
	u32 addr;
	memcpy(&addr, static_cast<const sockaddr_in *>(uaddr)->sin_addr, 4);
	const unsigned type = inet_addr_type(&init_net, addr);
	if (addr && type != RTN_LOCAL && type != RTN_MULTICAST && type != RTN_BROADCAST)
		return -EADDRNOTAVAIL;
	inet_sock *inet = inet_sk(sk);
	sk->common.rcv_saddr = inet->source_addr = addr;
	if (type == RTN_MULTICAST || type == RTN_BROADCAST)
		inet->source_addr = 0;	// chosen per send
	if (dst *old = xchg(&sk->dst_cache, static_cast<dst *>(nullptr)))
		dst_release(old);
	return 0;
}

int
raw_read_datagram(kiocb *, sock *sk, msghdr *msg, size_t len, int noblock, int flags,
		  int *addr_len)
{
	if (flags & MSG_OOB)
		return -EOPNOTSUPP;
	if (flags & MSG_ERRQUEUE)
		return ip_read_error_queue(sk, msg, int(len), addr_len);
	int err;
	sk_buff *skb = skb_recv_datagram(sk, unsigned(flags), noblock, &err);
	if (!skb)
		return err;
	size_t copied = skb->len;
	if (len < copied) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	err = skb_copy_datagram_iovec(skb, 0, msg->msg_iov, int(copied));
	if (!err) {
		__sock_recv_ts_and_drops(msg, sk, skb);
		ip_recv_source_name(msg, skb, 0, addr_len);
		if (inet_sk(sk)->control_flags)
			ip_cmsg_recv(msg, skb);
		if (flags & MSG_TRUNC)
			copied = skb->len;
	}
	skb_free_datagram(sk, skb);
	return err ? err : int(copied);
}

int
raw_set_icmp_filter(sock *sk, user_ptr<const void> optval, unsigned optlen)
{
	// A negative length reads as a huge unsigned one: refused, as SOL_IP refuses it.
	if (int(optlen) < 0)
		return -EINVAL;
	if (optlen > sizeof(u32))
		optlen = sizeof(u32);
	if (copy_from_user(&raw_sk(sk)->icmp_filter_bits, optval, optlen))
		return -EFAULT;
	return 0;
}

int
raw_get_icmp_filter(sock *sk, user_ptr<void> optval, user_ptr<int> optlen)
{
	int len;
	if (get_user(len, user_ptr<const int>(optlen)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	if (len > int(sizeof(u32)))
		len = sizeof(u32);
	if (put_user(len, optlen) || copy_to_user(optval, &raw_sk(sk)->icmp_filter_bits, size_t(len)))
		return -EFAULT;
	return 0;
}

// The proto's option slots carry user addresses as plain pointers.
int
raw_sock_setsockopt(sock *sk, int level, int optname, void *optval_address, unsigned optlen)
{
	const user_ptr<const void> optval{reinterpret_cast<uintptr_t>(optval_address)};
	if (level != SOL_RAW)
		return ip_setsockopt(sk, level, optname, optval, optlen);
	if (optname != ICMP_FILTER)
		return -ENOPROTOOPT;
	if (sk->common.num != IPPROTO_ICMP)
		return -EOPNOTSUPP;
	return raw_set_icmp_filter(sk, optval, optlen);
}

int
raw_sock_getsockopt(sock *sk, int level, int optname, void *optval_address, int *optlen_address)
{
	const user_ptr<void> optval{reinterpret_cast<uintptr_t>(optval_address)};
	const user_ptr<int> optlen{reinterpret_cast<uintptr_t>(optlen_address)};
	if (level != SOL_RAW)
		return ip_getsockopt(sk, level, optname, optval, optlen);
	if (optname != ICMP_FILTER)
		return -ENOPROTOOPT;
	if (sk->common.num != IPPROTO_ICMP)
		return -EOPNOTSUPP;
	return raw_get_icmp_filter(sk, optval, optlen);
}

// The length of the first queued packet, IPv4 header included; 0 when none.
int
raw_first_packet_length(sock *sk)
{
	local_bh_disable();
	const sk_buff *skb = skb_peek(&sk->receive_queue);
	const int amount = skb ? int(skb->len) : 0;
	local_bh_enable();
	return amount;
}

int
raw_sock_ioctl(sock *sk, int cmd, unsigned long arg)
{
	const user_ptr<int> where{arg};
	switch (unsigned(cmd)) {
	case SIOCOUTQ:
		return put_user(atomic_read(&sk->wmem_alloc) - 1, where) ? -EFAULT : 0;
	case SIOCINQ:
		return put_user(raw_first_packet_length(sk), where) ? -EFAULT : 0;
	case SIOCGETVIFCNT:
	case SIOCGETSGCNT:
		return ipmr_counter_ioctl(sk, cmd, arg);
	default:
		return -EIOCTL_UNKNOWN;
	}
}

} // namespace

constinit proto raw_socket_proto = [] {
	proto p = {};
	p.close = raw_sock_close;
	p.connect = ip4_datagram_connect;
	p.disconnect = udp_disconnect;
	p.ioctl = raw_sock_ioctl;
	p.init = raw_sock_init;
	p.destroy = raw_sock_destroy;
	p.setsockopt = raw_sock_setsockopt;
	p.getsockopt = raw_sock_getsockopt;
	p.sendmsg = raw_sendmsg;
	p.recvmsg = raw_read_datagram;
	p.bind = raw_sock_bind;
	p.backlog_rcv = raw_queue_datagram;
	p.release_cb = ip4_datagram_release_cb;
	p.hash = raw_hash_sk;
	p.unhash = raw_unhash_sk;
	p.obj_size = sizeof(raw_sock);
	__builtin_memcpy(p.name, "RAW", 4);
	return p;
}();

} // namespace kernel
