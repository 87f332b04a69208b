// Creating PF_INET6 sockets: the protocol-switch entry for (type, protocol), the sock of
// its protocol with the IPv6 part at the object's end, and the IPv4 and IPv6 defaults.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/module/kmod.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/net/in.h>
#include <uapi/net/ip.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

// A request of 0 takes the first entry with a protocol; an entry of protocol 0 serves any
// protocol but 0.
bool
entry_matches(const inet_switch_entry *entry, int *protocol)
{
	// A wildcard request takes the entry's protocol through the pointer, so the caller goes on
	// with the real number: 0 against an entry of 253 turns into 253. A request of 251 against an
	// entry of 0 matches and stays 251.
	if (*protocol == entry->protocol)
		return *protocol != IPPROTO_IP;
	if (*protocol == IPPROTO_IP) {
		if (entry->protocol == IPPROTO_IP)
			return false;
		*protocol = entry->protocol;
		return true;
	}
	return entry->protocol == IPPROTO_IP;
}

// The error tells how far the search got: an empty list means the type is unknown, a list without
// a match means the protocol is. It is also set when an entry is found, so callers must test the
// result and not err.
const inet_switch_entry *
switch_lookup(unsigned type, int *protocol, int *err)
{
	*err = -ESOCKTNOSUPPORT;
	list_link *pos;
	list_for_each(pos, &inet6_switch_lists[type]) {
		const inet_switch_entry *entry = container_of(pos, inet_switch_entry, list);
		*err = -EPROTONOSUPPORT;
		if (entry_matches(entry, protocol))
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
		(void)__request_module(true, "net-pf-%d-proto-%d-type-%d", AF_INET6, requested,
				       type);
		entry = switch_lookup(type, protocol, err);
	}
	if (!entry) {
		(void)__request_module(true, "net-pf-%d-proto-%d", AF_INET6, requested);
		// The second request drops the type, for modules known by family and protocol alone. The
		// lookup is repeated whatever the request returned.
		entry = switch_lookup(type, protocol, err);
	}
	return entry;
}

void
ipv6_part_defaults(ipv6_sock_state *np, const net_namespace *net)
{
	// Fields not named below start at zero. inet6_destroy_sock relies on that: pointers never
	// filled in must be null when it swaps them out.
	memset(np, 0, sizeof(*np));
	np->hop_limit = -1;
	np->mcast_hops = 1;
	np->mc_loop = 1;
	np->pmtudisc = IPV6_PMTUDISC_WANT;
	// The sysctl is read once, at creation; changing it later does not alter existing sockets.
	np->ipv6only = net->ipv6.sysctl_bindv6only ? 1 : 0;
}

// Sets fields one by one and must not clear the whole structure, because the common sock set up by
// sock_init_data lies inside it.
void
ipv4_part_defaults(inet_sock *inet, const net_namespace *net)
{
	inet->unicast_ttl = -1;
	inet->multicast_loop = 1;
	inet->multicast_ttl = 1;
	inet->multicast_ifindex = 0;
	inet->multicast_memberships = nullptr;
	inet->recv_tos = 0;
	inet->pmtu_mode = net->ipv4.sysctl_ip_no_pmtu_disc ? IP_PMTUDISC_DONT : IP_PMTUDISC_WANT;
}

} // namespace

int
inet6_socket_create(net_namespace *net, socket *sock, int protocol, int kern)
{
	if (protocol < 0 || protocol >= static_cast<int>(IPPROTO_MAX))
		return -EINVAL;
	// The type is used as an index into inet6_switch_lists, so it is bounded before the lookup.
	if (sock->type >= INET6_SWITCH_LISTS)
		return -ESOCKTNOSUPPORT;
	sock->state = SS_UNCONNECTED;
	int err;
	const inet_switch_entry *entry = switch_find(sock->type, &protocol, &err);
	if (!entry)
		return err;
	if (sock->type == SOCK_RAW && !kern && !ns_capable(net->user_ns, CAP_NET_RAW))
		return -EPERM;

	sock->ops = entry->ops;
	proto *prot = entry->prot;
	if (!prot->slab)
		printk(KERN_WARNING "net/ipv6/af_inet6: protocol %s has no sock cache\n",
		       prot->name);
	struct sock *sk = sk_alloc(net, AF_INET6, GFP_KERNEL, prot);
	if (!sk)
		return -ENOBUFS;
	sock_init_data(sock, sk);
	inet_sock *inet = inet_sk(sk);
	sk->type = sock->type;
	sk->common.reuse = entry->flags & INET_PROTOSW_REUSE ? 1 : 0;
	inet->is_connection = entry->flags & INET_PROTOSW_ICSK ? 1 : 0;
	// A raw socket has no port; its protocol takes the place of one in num, which also causes it
	// to be hashed below.
	if (sk->type == SOCK_RAW) {
		sk->common.num = static_cast<u16>(protocol);
		if (protocol == IPPROTO_RAW)
			inet->header_included = 1;
	}
	sk->destruct = inet_sock_destruct;
	sk->common.family = AF_INET6;
	sk->protocol = static_cast<u8>(protocol);
	sk->backlog_rcv = prot->backlog_rcv;

	// The IPv6 part is located from the end of the object, whatever the transport puts before it:
	// with an obj_size of 1000 and a part of 200 bytes it would start at offset 800. A transport
	// must therefore place it last in its structure.
	auto *np = reinterpret_cast<ipv6_sock_state *>(reinterpret_cast<u8 *>(sk) + prot->obj_size -
						       sizeof(ipv6_sock_state));
	inet->ipv6_info = np;
	ipv6_part_defaults(np, net);
	ipv4_part_defaults(inet, net);

	// By now both parts have their defaults, so neither hash nor init sees a half-built socket.
	if (sk->common.num) {
		inet->source_port = cpu_to_be16(sk->common.num);
		prot->hash(sk);
	}
	if (prot->init) {
		err = prot->init(sk);
		if (err) {
			// The sock is attached and may be hashed already, so it goes through the common
			// release and is not simply freed.
			sk_common_release(sk);
			return err;
		}
	}
	return 0;
}

const proto_family inet6_family_entry = {
	.family = AF_INET6,
	.create = inet6_socket_create,
};

} // namespace kernel
