// What IPsec costs: a 64-byte UDP datagram from one socket to another over the loopback
// link through a null-ESP transport state, against the same datagram without IPsec; and
// the output lookup of a flow among 1 000 inexact policies, with the flow's answer cached
// and after a policy change made every flow look again.
#include <kernel/irq/bottom_half.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/xfrm/xfrm4.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>

#include "test_transforms.h"

namespace kernel {

namespace {

using namespace xfrm_testing;

constexpr u32 datagrams = 64;
constexpr unsigned payload = 64;
constexpr u16 port = 9;
constexpr u32 bench_spi = 0x2000;

sockaddr_in
loopback(u16 p)
{
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = cpu_to_be16(p);
	const u32 lo = cpu_to_be32(INADDR_LOOPBACK);
	memcpy(a.sin_addr, &lo, 4);
	return a;
}

// Sends and reads the datagrams: how many arrived.
u32
exchange(socket *writer, socket *reader, u16 to_port)
{
	static u8 out[payload], in[payload];
	sockaddr_in to = loopback(to_port);
	u32 read = 0;
	for (u32 i = 0; i < datagrams; i++) {
		msghdr msg = {};
		msg.msg_name = &to;
		msg.msg_namelen = sizeof(to);
		kvec v = {out, sizeof(out)};
		if (kernel_sendmsg(writer, &msg, &v, 1, sizeof(out)) != int(payload))
			break;
		msghdr rmsg = {};
		kvec r = {in, sizeof(in)};
		read += kernel_recvmsg(reader, &rmsg, &r, 1, sizeof(in), MSG_DONTWAIT) == int(payload);
	}
	return read;
}

// The state and the policy of the measured flow (to the reader's port on loopback).
struct sa_setup {
	xfrm_net *net = xfrm_net_of(&init_net);
	xfrm_state *x = nullptr;
	xfrm_policy *pol = nullptr;
	bool registered = false;

	bool
	make()
	{
		registered = !xfrm_testing_register_family(2);
		if (!registered)
			return false;
		x = xfrm_state_alloc(net);
		if (!x)
			return false;
		x->family = 2;
		x->proto = IPPROTO_ESP;
		x->spi = cpu_to_be32(bench_spi);
		x->daddr.a4 = x->saddr.a4 = cpu_to_be32(INADDR_LOOPBACK);
		x->mode = XFRM_MODE_TRANSPORT;
		x->sel.family = 2;
		x->replay_window = 32;
		x->lft.soft_byte_limit = x->lft.hard_byte_limit = ~0ull;
		x->lft.soft_packet_limit = x->lft.hard_packet_limit = ~0ull;
		if (xfrm_init_state(x) || xfrm_state_add(x)) {
			x->km_state = XFRM_STATE_DEAD;
			xfrm_state_put(x);
			x = nullptr;
			return false;
		}
		pol = xfrm_policy_alloc(net);
		if (!pol)
			return false;
		pol->family = 2;
		pol->selector.family = 2;
		pol->selector.proto = IPPROTO_UDP;
		pol->selector.daddr.a4 = cpu_to_be32(INADDR_LOOPBACK);
		pol->selector.prefixlen_d = 32;
		pol->selector.dport = cpu_to_be16(port);
		pol->selector.dport_mask = 0xffff;
		pol->lft.soft_byte_limit = pol->lft.hard_byte_limit = ~0ull;
		pol->lft.soft_packet_limit = pol->lft.hard_packet_limit = ~0ull;
		pol->xfrm_nr = 1;
		pol->xfrm_vec[0].proto = IPPROTO_ESP;
		pol->xfrm_vec[0].encap_family = 2;
		pol->xfrm_vec[0].aalgos_all = 1;
		if (xfrm_policy_insert(net, XFRM_POLICY_OUT, pol, false)) {
			pol->dead = 1;
			xfrm_policy_put(pol);
			pol = nullptr;
			return false;
		}
		return true;
	}

	~sa_setup()
	{
		if (pol) {
			(void)xfrm_policy_delete(net, pol, XFRM_POLICY_OUT);
			xfrm_policy_put(pol);
		}
		if (x)
			(void)xfrm_state_delete(x);
		xfrm_garbage_collect(net);
		if (registered)
			xfrm_testing_unregister_family(2);
	}
};

u32
udp_pair(bool with_sa)
{
	if (!slab_allocator_ready())
		return 0;
	// The datagrams need lo up, and lo's routes transformed and checked like any other
	// device's; it is left as it was found.
	net_device *lo = init_net.loopback_dev;
	const bool lo_was_up = lo->flags & IFF_UP;
	rtnl_lock();
	(void)dev_open(lo);
	in_device *idev = __in_dev_get_rtnl(lo);
	const int noxfrm = in_dev_conf_get(idev, IPV4_DEVCONF_NOXFRM);
	const int nopolicy = in_dev_conf_get(idev, IPV4_DEVCONF_NOPOLICY);
	ipv4_devconf_set(&idev->conf, IPV4_DEVCONF_NOXFRM, 0);
	ipv4_devconf_set(&idev->conf, IPV4_DEVCONF_NOPOLICY, 0);
	rtnl_unlock();
	ipv4_route_cache_flush(&init_net);
	socket *reader = nullptr, *writer = nullptr;
	sock_assume_unshared(reader->sk);
	u32 read = 0;
	// Each case a port of its own: the socket of the case before may still be hashed.
	const u16 reader_port = with_sa ? port : port + 1;
	sockaddr_in local = loopback(reader_port);
	if (!sock_create_kern(AF_INET, SOCK_DGRAM, IPPROTO_UDP, &reader) &&
	    !kernel_bind(reader, reinterpret_cast<sockaddr *>(&local), sizeof(local)) &&
	    !sock_create_kern(AF_INET, SOCK_DGRAM, IPPROTO_UDP, &writer)) {
		reader->sk->rcvbuf = 1 << 20;
		sa_setup sa;
		if (!with_sa || sa.make()) {
			(void)exchange(writer, reader, reader_port);	// routes and bundle made
			kbench_setup_done();
			read = exchange(writer, reader, reader_port);
			kbench_teardown_begins();
		}
	}
	if (writer)
		sock_release(writer);
	if (reader)
		sock_release(reader);
	rtnl_lock();
	ipv4_devconf_set(&idev->conf, IPV4_DEVCONF_NOXFRM, noxfrm);
	ipv4_devconf_set(&idev->conf, IPV4_DEVCONF_NOPOLICY, nopolicy);
	if (!lo_was_up)
		(void)dev_close(lo);
	rtnl_unlock();
	ipv4_route_cache_flush(&init_net);
	synchronize_rcu();
	return read;
}

} // namespace

KBENCH(udp_64_byte_datagram_over_loopback_without_ipsec, "datagram")
{
	return udp_pair(false);
}

KBENCH(udp_64_byte_datagram_over_loopback_through_null_esp, "datagram")
{
	return udp_pair(true);
}

namespace {

constexpr u32 policies = 1000;
constexpr u32 lookups = 256;

// 1 000 allow policies of /24 prefixes (all inexact), none of them the measured flow's,
// which passes by the last: a policy for everything at the lowest priority.
u32
lookup_among_policies(bool uncached)
{
	if (!slab_allocator_ready())
		return 0;
	static xfrm_net net;
	if (xfrm_net_init(&net))
		return 0;
	u32 done = 0;
	bool ok = true;
	for (u32 i = 0; i < policies && ok; i++) {
		xfrm_policy *p = xfrm_policy_alloc(&net);
		ok = p;
		if (!p)
			break;
		p->family = 2;
		p->selector.family = 2;
		p->selector.daddr.a4 = cpu_to_be32(0x0a000000 | (i << 8));
		p->selector.prefixlen_d = 24;
		p->priority = i == policies - 1 ? 1000000 : i;
		if (i == policies - 1)
			p->selector.prefixlen_d = 0;
		ok = !xfrm_policy_insert(&net, XFRM_POLICY_OUT, p, false);
		if (!ok)
			p->dead = 1;
		xfrm_policy_put(p);
	}
	flow_key fl;
	flow_key_ipv4_clear(&fl);
	fl.u.ip4.daddr = cpu_to_be32(INADDR_LOOPBACK);
	fl.common.proto = IPPROTO_UDP;
	flow_key rfl = fl;
	ipv4_route *rt = ok ? __ip_route_output_key(&init_net, &rfl) : nullptr;
	if (rt && !IS_ERR(rt)) {
		rt->entry.flags &= static_cast<u16>(~XFRM_DST_NOXFRM);	// lo's routes skip IPsec
		dst_hold(&rt->entry);
		(void)xfrm_lookup(&net, &rt->entry, &fl, nullptr, 0);	// the flow's first answer
		kbench_setup_done();
		for (u32 i = 0; i < lookups; i++) {
			if (uncached)
				atomic_add_return(1, &net.flow_cache_genid);
			dst_hold(&rt->entry);
			dst *d = xfrm_lookup(&net, &rt->entry, &fl, nullptr, 0);
			if (IS_ERR(d))
				break;
			dst_release(d);
			done++;
		}
		kbench_teardown_begins();
		dst_release(&rt->entry);
	}
	xfrm_net_fini(&net);
	return done;
}

} // namespace

KBENCH(xfrm_lookup_1000_inexact_policies_cached_flow, "lookup")
{
	return lookup_among_policies(false);
}

KBENCH(xfrm_lookup_1000_inexact_policies_after_a_change, "lookup")
{
	return lookup_among_policies(true);
}

} // namespace kernel
