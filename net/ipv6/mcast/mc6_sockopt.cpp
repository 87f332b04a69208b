// The group options of level 41: the basic join and leave, the protocol-independent
// requests with their source forms, and whole source filters. Requests are checked and
// copied here; mc6_socket.cpp does the work under the socket lock.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv6/ipv6_mcast.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/sock.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

#include "mc6_socket.h"

namespace kernel {

// mc6_setsockopt and mc6_getsockopt route each option number to a handler, and a number they don't
// know gives -ENOPROTOOPT. A handler checks the length, copies the request from user memory, and
// only then takes the socket lock for the call into the membership code, which takes RTNL inside
// it. The two filter handlers also need scratch memory for the addresses, which they free before
// returning.
extern int sysctl_mld_max_msf;

namespace {

constexpr unsigned SS_ADDR_OFFSET = 8;		// the address within a sockaddr_in6
constexpr unsigned SS_SIZE = sizeof(sockaddr_storage);
constexpr u32 MSF_NUMSRC_LIMIT = 33554431;	// 140 + 128 x N stays within 32 bits

bool
ss_is_inet6(const sockaddr_storage *ss)
{
	return ss->ss_family == AF_INET6;
}

// The address starts at byte 8, after the family (2), the port (2) and the flow information (4).
in6_addr
ss_addr(const sockaddr_storage *ss)
{
	in6_addr a;
	memcpy(&a, reinterpret_cast<const u8 *>(ss) + SS_ADDR_OFFSET, sizeof(a));
	return a;
}

int
basic_join_leave(sock *sk, int optname, user_ptr<const void> optval, unsigned optlen)
{
	if (optlen < sizeof(ipv6_mreq))
		return -EINVAL;
	if (sk->type == SOCK_STREAM)
		return -EPROTO;
	ipv6_mreq req;
	if (copy_from_user(&req, optval, sizeof(req)))
		return -EFAULT;
	in6_addr group;
	memcpy(&group, req.ipv6mr_multiaddr, sizeof(group));
	const int ifindex = int(req.ipv6mr_interface);
	sock_guard guard(sk);
	return optname == IPV6_JOIN_GROUP ? mc6_sock_join(sk, ifindex, &group)
					  : mc6_sock_leave(sk, ifindex, &group);
}

int
group_join_leave(sock *sk, int optname, user_ptr<const void> optval, unsigned optlen)
{
	if (optlen < sizeof(group_req))
		return -EINVAL;
	group_req req;
	if (copy_from_user(&req, optval, sizeof(req)))
		return -EFAULT;
	if (!ss_is_inet6(&req.gr_group))
		return -EADDRNOTAVAIL;
	const in6_addr group = ss_addr(&req.gr_group);
	sock_guard guard(sk);
	return optname == MCAST_JOIN_GROUP ? mc6_sock_join(sk, int(req.gr_interface), &group)
					   : mc6_sock_leave(sk, int(req.gr_interface), &group);
}

int
source_option(sock *sk, int optname, user_ptr<const void> optval, unsigned optlen)
{
	if (optlen < sizeof(group_source_req))
		return -EINVAL;
	group_source_req req;
	if (copy_from_user(&req, optval, sizeof(req)))
		return -EFAULT;
	if (!ss_is_inet6(&req.gsr_group) || !ss_is_inet6(&req.gsr_source))
		return -EADDRNOTAVAIL;
	const in6_addr group = ss_addr(&req.gsr_group);
	const in6_addr source = ss_addr(&req.gsr_source);
	const int ifindex = int(req.gsr_interface);
	sock_guard guard(sk);
	// A source needs a membership to belong to. A new one starts in EXCLUDE mode without a list,
	// which mc6_sock_source_change can still turn to INCLUDE. -EADDRINUSE is no failure here: it
	// is how a second source is added to the same group.
	if (optname == MCAST_JOIN_SOURCE_GROUP) {
		const int err = mc6_sock_join(sk, ifindex, &group);
		if (err && err != -EADDRINUSE)
			return err;
	}
	// Block and unblock add to and remove from an EXCLUDE list, the source join and leave do the
	// same to an INCLUDE list. Unblocking thus gives add false with MCAST_EXCLUDE.
	const bool add = optname == MCAST_BLOCK_SOURCE || optname == MCAST_JOIN_SOURCE_GROUP;
	const u32 mode = optname == MCAST_BLOCK_SOURCE || optname == MCAST_UNBLOCK_SOURCE
				 ? MCAST_EXCLUDE : MCAST_INCLUDE;
	return mc6_sock_source_change(sk, add, mode, ifindex, &group, &source);
}

int
set_filter(sock *sk, user_ptr<const void> optval, unsigned optlen)
{
	if (optlen < GROUP_FILTER_HEAD)
		return -EINVAL;
	// optlen comes from the caller, so it is bounded before it sizes an allocation.
	if (optlen > unsigned(sysctl_optmem_max))
		return -ENOBUFS;
	u8 *buf = static_cast<u8 *>(kmalloc(optlen, GFP_KERNEL));
	if (!buf)
		return -ENOBUFS;
	if (copy_from_user(buf, optval, optlen)) {
		kfree(buf);
		return -EFAULT;
	}
	group_filter head;
	memcpy(&head, buf, GROUP_FILTER_HEAD);
	int err = 0;
	// The count is limited before it is multiplied, so the size sum can't wrap. Two sources of 128
	// bytes each need an optlen of at least GROUP_FILTER_HEAD + 256; a longer buffer is accepted.
	if (head.gf_numsrc >= MSF_NUMSRC_LIMIT || head.gf_numsrc > u32(sysctl_mld_max_msf))
		err = -ENOBUFS;
	else if (GROUP_FILTER_HEAD + SS_SIZE * head.gf_numsrc > optlen)
		err = -EINVAL;
	else if (!ss_is_inet6(&head.gf_group))
		err = -EADDRNOTAVAIL;
	in6_addr *srcs = nullptr;
	// Each 128-byte slot is packed down to its 16-byte address, so source 1 is read at
	// GROUP_FILTER_HEAD + 136. Without sources srcs stays null, which kfree accepts.
	if (!err && head.gf_numsrc) {
		srcs = static_cast<in6_addr *>(kmalloc(16 * head.gf_numsrc, GFP_KERNEL));
		if (!srcs)
			err = -ENOBUFS;
		for (u32 i = 0; srcs && i < head.gf_numsrc; i++)
			memcpy(&srcs[i], buf + GROUP_FILTER_HEAD + SS_SIZE * i + SS_ADDR_OFFSET, 16);
	}
	if (!err) {
		const in6_addr group = ss_addr(&head.gf_group);
		sock_guard guard(sk);
		err = mc6_sock_set_filter(sk, int(head.gf_interface), &group, head.gf_fmode,
					  head.gf_numsrc, srcs);
	}
	kfree(srcs);
	kfree(buf);
	return err;
}

int
get_filter(sock *sk, user_ptr<void> optval, user_ptr<int> optlen)
{
	int len;
	if (get_user(len, user_ptr<const int>(optlen)))
		return -EFAULT;
	if (len < int(GROUP_FILTER_HEAD))
		return -EINVAL;
	group_filter head;
	if (copy_from_user(&head, optval, GROUP_FILTER_HEAD))
		return -EFAULT;
	if (!ss_is_inet6(&head.gf_group))
		return -EADDRNOTAVAIL;
	const in6_addr group = ss_addr(&head.gf_group);
	const unsigned room = head.gf_numsrc < unsigned(sysctl_mld_max_msf)
				      ? head.gf_numsrc : unsigned(sysctl_mld_max_msf);
	// At least one slot is requested, so null means failure even when room is 0 because the caller
	// only wants the mode and count.
	auto *srcs = static_cast<in6_addr *>(kmalloc(16 * (room ? room : 1), GFP_KERNEL));
	if (!srcs)
		return -ENOMEM;
	u32 mode;
	unsigned count;
	int err;
	{
		// The addresses go to srcs under the lock and to the user after it, so a fault on user
		// memory doesn't hold up the socket.
		sock_guard guard(sk);
		err = mc6_sock_get_filter(sk, int(head.gf_interface), &group, &mode, &count, srcs,
					  room);
	}
	// The list may have been set under a larger "mld_max_msf" than today's room.
	const unsigned copied = count < room ? count : room;
	if (!err) {
		head.gf_fmode = mode;
		// The caller learns the full count but gets only what fits: with 5 sources and room 2,
		// gf_numsrc becomes 5 and the length GROUP_FILTER_HEAD + 256.
		head.gf_numsrc = count;
		const int out_len = int(GROUP_FILTER_HEAD + SS_SIZE * copied);
		if (put_user(out_len, optlen) || copy_to_user(optval, &head, GROUP_FILTER_HEAD))
			err = -EFAULT;
	}
	const uintptr_t base = optval.unsafe_address();
	for (unsigned i = 0; !err && i < copied; i++) {
		// Zeroed for each source, so the port, the scope and the unused tail reach the user as
		// zeros and not as old stack bytes.
		sockaddr_storage ss{};
		ss.ss_family = AF_INET6;
		memcpy(reinterpret_cast<u8 *>(&ss) + SS_ADDR_OFFSET, &srcs[i], 16);
		if (copy_to_user(user_ptr<void>(base + GROUP_FILTER_HEAD + SS_SIZE * i), &ss,
				 sizeof(ss)))
			err = -EFAULT;
	}
	kfree(srcs);
	return err;
}

} // namespace

int
mc6_setsockopt(sock *sk, int optname, user_ptr<const void> optval, unsigned optlen)
{
	switch (optname) {
	case IPV6_JOIN_GROUP:
	case IPV6_LEAVE_GROUP:
		return basic_join_leave(sk, optname, optval, optlen);
	case MCAST_JOIN_GROUP:
	case MCAST_LEAVE_GROUP:
		return group_join_leave(sk, optname, optval, optlen);
	case MCAST_BLOCK_SOURCE:
	case MCAST_UNBLOCK_SOURCE:
	case MCAST_JOIN_SOURCE_GROUP:
	case MCAST_LEAVE_SOURCE_GROUP:
		return source_option(sk, optname, optval, optlen);
	case MCAST_MSFILTER:
		return set_filter(sk, optval, optlen);
	default:
		return -ENOPROTOOPT;
	}
}

int
mc6_getsockopt(sock *sk, int optname, user_ptr<void> optval, user_ptr<int> optlen)
{
	if (optname == MCAST_MSFILTER)
		return get_filter(sk, optval, optlen);
	return -ENOPROTOOPT;
}

} // namespace kernel
