// The life of a UDP or UDP-Lite sock outside the data path: the two protocol records, the
// UDP-level options (every other level goes to the IP level), the queue ioctls, poll, close
// and destroy, the memory limits and the start-up of both protocols.
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/mm/mm_init.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/udp/udp.h>
#include <kernel/net/xfrm/xfrm4.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/uaccess/uaccess.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <uapi/fs/fcntl.h>
#include <uapi/net/in.h>
#include <uapi/fs/poll.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>
#include <lib/compiler.h>

#include "udp_internal.h"

namespace kernel {

atomic_t udp_memory_allocated;

namespace {

u16
udplite_coverage_clamp(int value)
{
	if (value > 0 && value < 8)
		return 8;
	if (value > 65535)
		return 65535;
	return u16(value < 0 ? 0 : value);
}

int
udp_setsockopt_entry(sock *sk, int level, int optname, void *optval, unsigned optlen)
{
	const user_ptr<const void> where{reinterpret_cast<uintptr_t>(optval)};
	if (level == SOL_UDP || level == SOL_UDPLITE)
		return udp_lib_setsockopt(sk, optname, where, optlen);
	return ip_setsockopt(sk, level, optname, where, optlen);
}

int
udp_getsockopt_entry(sock *sk, int level, int optname, void *optval, int *optlen)
{
	const user_ptr<void> where{reinterpret_cast<uintptr_t>(optval)};
	const user_ptr<int> length{reinterpret_cast<uintptr_t>(optlen)};
	if (level == SOL_UDP || level == SOL_UDPLITE)
		return udp_lib_getsockopt(sk, optname, where, length);
	return ip_getsockopt(sk, level, optname, where, length);
}

void
udp_sock_destroy(sock *sk)
{
	const bool slow = lock_sock_fast(sk);
	udp_flush_pending_frames(sk);
	unlock_sock_fast(sk, slow);
	udp_encap_sock_gone(sk);
}

// Socks enter the tables only through get_port.
void
udp_hash_never(sock *)
{
	panic("UDP: a sock was hashed outside get_port\n");
}

constexpr proto
udp4_proto_record(const char *name, unsigned name_len, udp_hash_table *table)
{
	proto p = udp_proto_record(name, name_len, table, sizeof(udp_sock));
	p.connect = ip4_datagram_connect;
	p.destroy = udp_sock_destroy;
	p.setsockopt = udp_setsockopt_entry;
	p.getsockopt = udp_getsockopt_entry;
	p.sendmsg = udp_sendmsg;
	p.recvmsg = udp_read_datagram;
	p.sendpage = udp_send_page;
	p.hash = udp_hash_never;
	p.get_port = udp4_get_port;
	return p;
}

} // namespace

void
udp_lib_close(sock *sk, long)
{
	sk_common_release(sk);
}

void
udp_encap_sock_gone(sock *sk)
{
	const udp_state *up = udp_sk(sk);
	if (up->encap_type && up->encap_destroy)
		up->encap_destroy(sk);
}

int
udplite_sock_init(sock *sk)
{
	udp_sk(sk)->lite_flags = UDPLITE_BIT;
	return 0;
}

int
udp_ioctl(sock *sk, int cmd, unsigned long arg)
{
	const user_ptr<int> where{arg};
	int amount;
	switch (unsigned(cmd)) {
	case SIOCINQ: {
		const unsigned first = udp_first_datagram_length(sk);
		amount = first ? int(first - sizeof(udphdr)) : 0;
		break;
	}
	case SIOCOUTQ:
		amount = atomic_read(&sk->wmem_alloc) - 1;
		break;
	default:
		return -EIOCTL_UNKNOWN;
	}
	return put_user(amount, where);
}

int
udp_lib_setsockopt(sock *sk, int optname, user_ptr<const void> optval, unsigned optlen)
{
	if (optlen < sizeof(int))
		return -EINVAL;
	int val;
	if (get_user(val, user_ptr_cast<const int>(optval)))
		return -EFAULT;
	udp_state *up = udp_sk(sk);
	switch (optname) {
	case UDP_CORK:
		if (val) {
			up->corkflag = 1;
		} else {
			up->corkflag = 0;
			lock_sock(sk);
			(void)udp_push_pending_frames(sk);
			release_sock(sk);
		}
		return 0;
	case UDPLITE_SEND_CSCOV:
		if (!udp_is_lite(sk))
			return -ENOPROTOOPT;
		up->send_cscov = udplite_coverage_clamp(val);
		up->lite_flags |= UDPLITE_SEND_CC;
		return 0;
	case UDPLITE_RECV_CSCOV:
		if (!udp_is_lite(sk))
			return -ENOPROTOOPT;
		up->recv_cscov = udplite_coverage_clamp(val);
		up->lite_flags |= UDPLITE_RECV_CC;
		return 0;
	case UDP_ENCAP:
		if (val < UDP_ENCAP_NONE || val > UDP_ENCAP_L2TPINUDP)
			return -ENOPROTOOPT;
		// ESP in UDP (types 1 and 2) is taken out by the IPsec glue.
		if (val != UDP_ENCAP_L2TPINUDP)
			up->encap_rcv = xfrm4_esp_in_udp_receive;
		up->encap_type = u8(val);
		udp_encap_enable();
		return 0;
	case UDP_NO_CHECK6_TX:
		up->no_check6_tx = val != 0;
		return 0;
	case UDP_NO_CHECK6_RX:
		up->no_check6_rx = val != 0;
		return 0;
	default:
		return -ENOPROTOOPT;
	}
}

// A negative length is refused as at the IP level rather than read as a huge one.
int
udp_lib_getsockopt(sock *sk, int optname, user_ptr<void> optval, user_ptr<int> optlen)
{
	int len;
	if (get_user(len, user_ptr<const int>(optlen)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	if (len > int(sizeof(int)))
		len = sizeof(int);
	const udp_state *up = udp_sk(sk);
	int val;
	switch (optname) {
	case UDP_CORK: val = up->corkflag; break;
	case UDPLITE_SEND_CSCOV: val = up->send_cscov; break;
	case UDPLITE_RECV_CSCOV: val = up->recv_cscov; break;
	case UDP_ENCAP: val = up->encap_type; break;
	case UDP_NO_CHECK6_TX: val = up->no_check6_tx; break;
	case UDP_NO_CHECK6_RX: val = up->no_check6_rx; break;
	default: return -ENOPROTOOPT;
	}
	if (put_user(len, optlen))
		return -EFAULT;
	if (copy_to_user(optval, &val, size_t(len)))
		return -EFAULT;
	return 0;
}

constinit proto udp_prot = [] {
	proto p = udp4_proto_record("UDP", 3, &udp_table);
	p.backlog_rcv = udp_enqueue_datagram;
	p.release_cb = ip4_datagram_release_cb;
	p.rehash = udp4_rehash_local_addr;
	udp_proto_memory(&p);
	return p;
}();

constinit proto udplite_prot = [] {
	proto p = udp4_proto_record("UDP-Lite", 8, &udplite_table);
	p.init = udplite_sock_init;
	p.backlog_rcv = udp_enqueue_datagram;
	return p;
}();

unsigned
udp_poll(file *f, socket *sock, poll_registration *reg)
{
	unsigned mask = datagram_poll(f, sock, reg);
	struct sock *sk = sock->sk;
	if ((mask & POLLRDNORM) && !(f->flags & O_NONBLOCK) && !(sk->shutdown & RCV_SHUTDOWN) &&
	    !udp_first_datagram_length(sk))
		mask &= ~(POLLIN | POLLRDNORM);
	return mask;
}

// ---- Start-up ----

namespace {

void
udp_memory_limits()
{
	long pages = long(nr_free_buffer_pages() / 8);
	if (pages < 128)
		pages = 128;
	long *mem = init_net.ipv4.sysctl_udp_mem;
	mem[0] = pages / 4 * 3;
	mem[1] = pages;
	mem[2] = pages / 4 * 6;
	init_net.ipv4.sysctl_udp_rmem_min = 4096;
	init_net.ipv4.sysctl_udp_wmem_min = 4096;
}

inet_switch_entry udplite4_switch = {
	.list = {},
	.type = SOCK_DGRAM,
	.protocol = IPPROTO_UDPLITE,
	.prot = &udplite_prot,
	.ops = &inet_dgram_ops,
	.flags = INET_PROTOSW_PERMANENT,
};

} // namespace

__init void
udp_boot_init()
{
	udp_table_setup(&udp_table, "UDP");
	udp_memory_limits();
}

__init void
udplite4_register()
{
	udp_table_setup(&udplite_table, "UDP-Lite");
	if (proto_register(&udplite_prot, true))
		goto fail;
	if (inet_add_protocol(&udplite_protocol, IPPROTO_UDPLITE) < 0) {
		proto_unregister(&udplite_prot);
		goto fail;
	}
	inet_register_protosw(&udplite4_switch);
	if (udplite4_listing_init())
		printk(KERN_ERR "UDPLite: %s: Cannot register /proc!\n", "udplite4_register");
	return;
fail:
	printk(KERN_CRIT "UDPLite: %s: Cannot add UDP-Lite protocol\n", "udplite4_register");
}

} // namespace kernel
