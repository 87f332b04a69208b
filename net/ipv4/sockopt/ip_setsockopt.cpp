// Setting SOL_IP options. The integer options read their value before the socket lock (an
// int from 4 bytes or more, one unsigned byte from 1 to 3, 0 from none); every option then
// checks its length and value under the lock and changes nothing when a check fails. Names
// nobody here knows go to the netfilter socket options.
//
// Per-socket IPsec policies are compiled by the key managers (-EINVAL without one).
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv4/igmp.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/mroute/mroute.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/net/in.h>
#include <uapi/net/netfilter.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockaddr.h>
#include <kernel/net/xfrm/xfrm_family.h>

#include "sockopt_internal.h"

namespace kernel {

namespace {

// Carries one SOL_IP option from user memory into the socket. ip_setsockopt packs its arguments
// into one request that the handlers share; ip_setsockopt_inner fills in val for integer names,
// sends the multicast-routing and IPsec names off before the socket lock, and runs
// set_option_locked under it for the rest. Handlers whose option is a structure copy it from
// optval themselves, and val stays 0 for them. The answer -ENOPROTOOPT also steers control: it
// makes ip_setsockopt offer the name to netfilter, unless the name is reserved for this level.
struct ip_option_request {
	sock *sk;
	int name;
	user_ptr<const void> optval;
	unsigned optlen;
	int val;
};

// set_option_locked and its handlers use val for just these names. A new option that works on val
// has to be listed here too, or it would see 0 whatever the caller passed.
bool
ip_option_is_integer(int name)
{
	switch (name) {
	case IP_TOS: case IP_TTL: case IP_HDRINCL: case IP_ROUTER_ALERT: case IP_RECVOPTS:
	case IP_RETOPTS: case IP_PKTINFO: case IP_MTU_DISCOVER: case IP_RECVERR:
	case IP_RECVTTL: case IP_RECVTOS: case IP_FREEBIND: case IP_PASSSEC:
	case IP_TRANSPARENT: case IP_RECVORIGDSTADDR: case IP_MINTTL: case IP_NODEFRAG:
	case IP_MULTICAST_TTL: case IP_MULTICAST_LOOP: case IP_MULTICAST_ALL:
	case IP_UNICAST_IF:
		return true;
	default:
		return false;
	}
}

// The value of an integer option: 0 or -EFAULT.
int
ip_option_read_value(ip_option_request *req)
{
	req->val = 0;
	// Bytes past the first four are ignored here; IP_UNICAST_IF refuses them later by its own
	// length check.
	if (req->optlen >= sizeof(int))
		return get_user(req->val, user_ptr_cast<const int>(req->optval));
	if (req->optlen >= 1) {
		// The byte is widened without a sign: 0xff becomes 255, so the -1 that IP_TTL and
		// IP_MULTICAST_TTL treat specially needs the four-byte form.
		u8 byte;
		if (get_user(byte, user_ptr_cast<const u8>(req->optval)))
			return -EFAULT;
		req->val = byte;
	}
	// With no bytes given, optval is not touched and val stays 0; a handler that must tell this
	// from a real 0 tests optlen.
	return 0;
}

// Changes one bit and keeps the others, so the receive options add up in control_flags. It reads
// and writes back, which the socket lock of the caller covers.
void
set_control_flag(inet_sock *inet, u16 flag, int val)
{
	if (val)
		inet->control_flags |= flag;
	else
		inet->control_flags &= static_cast<u16>(~flag);
}

int
set_tos(ip_option_request *req)
{
	sock *sk = req->sk;
	inet_sock *inet = inet_sk(sk);
	int val = req->val;
	// A stream socket keeps its two ECN bits and takes only the rest: with 0x02 stored, a request
	// for 0x11 stores 0x12.
	if (sk->type == SOCK_STREAM)
		val = (val & ~INET_ECN_MASK) | (inet->type_of_service & INET_ECN_MASK);
	// Only the low byte counts, so 0x110 equals a stored 0x10 and leaves priority and route alone.
	if (inet->type_of_service != static_cast<u8>(val)) {
		inet->type_of_service = static_cast<u8>(val);
		// Bits 1 to 4 choose one of 16 table slots: 0x10 gives slot 8.
		sk->priority = ip_tos2prio[(val & 0x1e) >> 1];
		ip_sock_route_reset(sk);
	}
	return 0;
}

int
set_ttl(ip_option_request *req)
{
	if (req->optlen < 1)
		return -EINVAL;
	// -1 is stored as it is and stands for the default, which is why the field is a signed 16-bit
	// one. 0 is refused.
	if (req->val != -1 && (req->val < 1 || req->val > 255))
		return -EINVAL;
	inet_sk(req->sk)->unicast_ttl = static_cast<s16>(req->val);
	return 0;
}

// Options of a connection change its header length; connections come with TCP, so only
// the record is replaced here.
int
set_options(ip_option_request *req)
{
	// Comes before the length is used for anything, so 0xffffffff is refused without a copy. A
	// length of 0 passes.
	if (req->optlen > MAX_IPOPTLEN)
		return -EINVAL;
	return ip_options_from_user(ip_sock_net(req->sk), &inet_sk(req->sk)->options,
				    user_ptr_cast<const u8>(req->optval), req->optlen);
}

int
set_recv_errors(ip_option_request *req)
{
	inet_sock *inet = inet_sk(req->sk);
	inet->recv_errors = req->val != 0;
	// Turning the option off also drops the records already queued.
	if (!req->val)
		skb_queue_purge(&req->sk->error_queue);
	return 0;
}

int
set_transparent(ip_option_request *req)
{
	net_namespace *net = ip_sock_net(req->sk);
	// Turning the option on needs one of the two capabilities in the user namespace that owns the
	// network namespace; turning it off needs neither. An empty value was read as 0, so it passes
	// here and fails on its length below.
	if (req->val && !ns_capable(net->user_ns, CAP_NET_RAW) &&
	    !ns_capable(net->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	if (req->optlen < 1)
		return -EINVAL;
	inet_sk(req->sk)->transparent_proxy = req->val != 0;
	return 0;
}

int
set_multicast_ttl(ip_option_request *req)
{
	if (req->sk->type == SOCK_STREAM || req->optlen < 1)
		return -EINVAL;
	// Here -1 becomes 1 at once instead of being stored as a marker, since the field is one
	// unsigned byte. Unlike the unicast TTL, 0 is accepted.
	int val = req->val == -1 ? 1 : req->val;
	if (val < 0 || val > 255)
		return -EINVAL;
	inet_sk(req->sk)->multicast_ttl = static_cast<u8>(val);
	return 0;
}

// The request of IP_MULTICAST_IF in its three lengths: 0 or -EFAULT.
int
read_multicast_request(const ip_option_request *req, ip_mreqn *mreq)
{
	*mreq = {};
	// 12 bytes or more fill the whole structure, 8 to 11 only its first two addresses, 4 to 7 only
	// the interface address. What is not copied stays 0 from the clearing above.
	if (req->optlen >= sizeof(ip_mreqn))
		return copy_from_user(mreq, req->optval, sizeof *mreq) ? -EFAULT : 0;
	if (req->optlen >= 2 * sizeof(u32))
		return copy_from_user(mreq, req->optval, 2 * sizeof(u32)) ? -EFAULT : 0;
	return get_user(mreq->imr_address, user_ptr_cast<const u32>(req->optval));
}

int
set_multicast_if(ip_option_request *req)
{
	sock *sk = req->sk;
	inet_sock *inet = inet_sk(sk);
	if (sk->type == SOCK_STREAM || req->optlen < sizeof(u32))
		return -EINVAL;
	ip_mreqn mreq;
	if (read_multicast_request(req, &mreq))
		return -EFAULT;
	// An all-zero choice undoes the earlier one. It is handled before the bound-device check, so a
	// bound socket can clear it as well.
	if (!mreq.imr_ifindex && mreq.imr_address == INADDR_ANY) {
		inet->multicast_ifindex = 0;
		inet->multicast_source = 0;
		return 0;
	}
	net_namespace *net = ip_sock_net(sk);
	// An index wins over an address. Whichever lookup finds the device, its reference has to be
	// put below.
	net_device *dev = mreq.imr_ifindex ? dev_get_by_index(net, mreq.imr_ifindex)
					   : __ip_dev_find(net, mreq.imr_address, true);
	if (!dev)
		return -EADDRNOTAVAIL;
	// The index is read before the put; afterwards dev may no longer be used.
	const int ifindex = dev->ifindex;
	dev_ref_put(dev);
	// A socket bound to a device can choose only that device.
	if (sk->common.bound_dev_if && ifindex != sk->common.bound_dev_if)
		return -EINVAL;
	inet->multicast_ifindex = ifindex;
	// When the caller gave just an index, the address is 0 and an older source is cleared with it.
	inet->multicast_source = mreq.imr_address;
	return 0;
}

int
set_unicast_if(ip_option_request *req)
{
	sock *sk = req->sk;
	// The length must match exactly: a one-byte value widened to an int would make no sense in
	// network byte order.
	if (req->optlen != sizeof(int))
		return -EINVAL;
	// Index 3 arrives as the bytes 00 00 00 03.
	const int ifindex = static_cast<int>(be32_to_cpu(static_cast<u32>(req->val)));
	if (!ifindex) {
		inet_sk(sk)->unicast_ifindex = 0;
		return 0;
	}
	net_device *dev = dev_get_by_index(ip_sock_net(sk), ifindex);
	if (!dev)
		return -EADDRNOTAVAIL;
	// The lookup serves only to prove that the device exists, so nothing of it is kept.
	dev_ref_put(dev);
	// A bound socket is refused even for its own device, though the branch above lets it clear the
	// setting.
	if (sk->common.bound_dev_if)
		return -EINVAL;
	inet_sk(sk)->unicast_ifindex = ifindex;
	return 0;
}

// ---- Group membership ----

// The IPv4 address of a 128-byte socket-address field; false for another family.
bool
sockaddr_field_ipv4(const u8 *field, u32 *address)
{
	// Copied instead of cast, as the field may lie at any alignment. The address is written even
	// for a wrong family, so callers must go by the result.
	sockaddr_in sin;
	memcpy(&sin, field, sizeof sin);
	memcpy(address, sin.sin_addr, 4);
	return sin.sin_family == AF_INET;
}

int
set_membership(ip_option_request *req)
{
	if (req->sk->type == SOCK_STREAM)
		return -EPROTO;
	if (req->optlen < 8)
		return -EINVAL;
	ip_mc_request mreq = {};
	// Anything shorter than the full structure counts as the two addresses alone, and ifindex
	// stays 0.
	const unsigned len = req->optlen >= sizeof mreq ? sizeof mreq : 8;
	if (copy_from_user(&mreq, req->optval, len))
		return -EFAULT;
	return req->name == IP_ADD_MEMBERSHIP ? ip_mc_join_group(req->sk, &mreq)
					      : ip_mc_leave_group(req->sk, &mreq);
}

// Block and unblock work in exclude mode, the source memberships in include mode, which a
// join on that interface comes first for.
int
source_change(sock *sk, int name, const ip_mc_source_request *sreq, int ifindex)
{
	// The name answers two questions, which mode and whether to add: IP_UNBLOCK_SOURCE means
	// exclude and remove, MCAST_JOIN_SOURCE_GROUP include and add.
	const bool include = name == IP_ADD_SOURCE_MEMBERSHIP || name == IP_DROP_SOURCE_MEMBERSHIP ||
			     name == MCAST_JOIN_SOURCE_GROUP || name == MCAST_LEAVE_SOURCE_GROUP;
	const bool add = name == IP_BLOCK_SOURCE || name == IP_ADD_SOURCE_MEMBERSHIP ||
			 name == MCAST_BLOCK_SOURCE || name == MCAST_JOIN_SOURCE_GROUP;
	if (name == IP_ADD_SOURCE_MEMBERSHIP || name == MCAST_JOIN_SOURCE_GROUP) {
		ip_mc_request mreq = {.group = sreq->group,
				      .interface_address = sreq->interface_address,
				      .ifindex = ifindex};
		const int err = ip_mc_join_group(sk, &mreq);
		// -EADDRINUSE says that the socket has joined already, as it has when a second source is
		// added, so the source change goes on.
		if (err && err != -EADDRINUSE)
			return err;
	}
	return sock_mc_source_change(add, include ? MCAST_INCLUDE : MCAST_EXCLUDE, sk, sreq,
				     ifindex);
}

int
set_source_option(ip_option_request *req)
{
	if (req->optlen != sizeof(ip_mc_source_request))
		return -EINVAL;
	ip_mc_source_request sreq;
	if (copy_from_user(&sreq, req->optval, sizeof sreq))
		return -EFAULT;
	// This form has no index; the interface comes as an address inside sreq.
	return source_change(req->sk, req->name, &sreq, 0);
}

int
set_group_option(ip_option_request *req)
{
	if (req->optlen < sizeof(group_req))
		return -EINVAL;
	u8 raw[sizeof(group_req)];
	if (copy_from_user(raw, req->optval, sizeof raw))
		return -EFAULT;
	ip_mc_request mreq = {};
	memcpy(&mreq.ifindex, raw, 4);
	// Another family is -EINVAL here, but -EADDRNOTAVAIL in the options that name sources.
	if (!sockaddr_field_ipv4(raw + 4, &mreq.group))
		return -EINVAL;
	return req->name == MCAST_JOIN_GROUP ? ip_mc_join_group(req->sk, &mreq)
					     : ip_mc_leave_group(req->sk, &mreq);
}

int
set_group_source_option(ip_option_request *req)
{
	if (req->optlen != sizeof(group_source_req))
		return -EINVAL;
	u8 raw[sizeof(group_source_req)];
	if (copy_from_user(raw, req->optval, sizeof raw))
		return -EFAULT;
	s32 ifindex;
	memcpy(&ifindex, raw, 4);
	ip_mc_source_request sreq = {};
	// The source field follows the 128 bytes of the group field, at offset 4 + 128 = 132.
	if (!sockaddr_field_ipv4(raw + 4, &sreq.group) ||
	    !sockaddr_field_ipv4(raw + 4 + sizeof(sockaddr_storage), &sreq.source))
		return -EADDRNOTAVAIL;
	return source_change(req->sk, req->name, &sreq, ifindex);
}

// The whole option in kernel memory, refused past the option-memory limit.
u8 *
copy_filter_option(const ip_option_request *req, int *err)
{
	*err = -ENOBUFS;
	// The caller picks optlen, so it is bounded before it sizes an allocation.
	if (req->optlen > unsigned(sysctl_optmem_max))
		return nullptr;
	auto *copy = static_cast<u8 *>(kmalloc(req->optlen, GFP_KERNEL));
	if (!copy)
		return nullptr;
	if (copy_from_user(copy, req->optval, req->optlen)) {
		kfree(copy);
		*err = -EFAULT;
		return nullptr;
	}
	// The buffer now belongs to the caller, who must kfree it.
	return copy;
}

int
check_filter_count(const ip_option_request *req, u32 count, u32 ceiling, unsigned head,
		   unsigned each)
{
	// The ceiling keeps the array's size within 32 bits: 128 * 0x1ffffff is 0xffffff80.
	if (count >= ceiling || count > unsigned(ip_sock_net(req->sk)->ipv4.sysctl_igmp_max_msf))
		return -ENOBUFS;
	// count is the user's claim and must be covered by the bytes given: three 4-byte sources need
	// head + 12. The sum is 64-bit and cannot wrap; surplus bytes are accepted.
	if (head + u64{each} * count > req->optlen)
		return -EINVAL;
	return 0;
}

int
set_msfilter(ip_option_request *req)
{
	if (req->optlen < sizeof(ip_mc_filter))
		return -EINVAL;
	int err;
	u8 *copy = copy_filter_option(req, &err);
	if (!copy)
		return err;
	// filter points into copy, so copy is freed only after sock_mc_set_filter has returned.
	const auto *filter = reinterpret_cast<const ip_mc_filter *>(copy);
	err = check_filter_count(req, filter->count, 0x3ffffffc, sizeof(ip_mc_filter), 4);
	if (!err)
		err = sock_mc_set_filter(req->sk, filter, 0);
	kfree(copy);
	return err;
}

// MCAST_MSFILTER in the IP_MSFILTER form: every address must be IPv4.
int
set_group_filter(ip_option_request *req)
{
	if (req->optlen < GROUP_FILTER_HEAD)
		return -EINVAL;
	int err;
	u8 *copy = copy_filter_option(req, &err);
	if (!copy)
		return err;
	s32 ifindex;
	u32 mode, count;
	memcpy(&ifindex, copy, 4);
	// The group address fills offsets 4 to 131, which puts the mode at 132 and the count at 136.
	memcpy(&mode, copy + 132, 4);
	memcpy(&count, copy + 136, 4);
	err = check_filter_count(req, count, 0x1ffffff, GROUP_FILTER_HEAD, sizeof(sockaddr_storage));
	ip_mc_filter *filter = nullptr;
	if (!err) {
		// Each source shrinks from 128 bytes to 4. count has passed its checks, so 4 * count
		// cannot overflow.
		filter = static_cast<ip_mc_filter *>(
			kmalloc(sizeof(ip_mc_filter) + 4 * count, GFP_KERNEL));
		err = filter ? 0 : -ENOBUFS;
	}
	if (!err) {
		filter->interface_address = 0;
		filter->mode = mode;
		filter->count = count;
		bool ipv4 = sockaddr_field_ipv4(copy + 4, &filter->group);
		// A wrong family does not end the loop; it clears ipv4, and the filter is then freed
		// without being applied.
		for (u32 j = 0; j < count; j++)
			ipv4 &= sockaddr_field_ipv4(copy + GROUP_FILTER_HEAD + sizeof(sockaddr_storage) * j,
						    &filter->sources[j]);
		err = ipv4 ? sock_mc_set_filter(req->sk, filter, ifindex) : -EADDRNOTAVAIL;
	}
	// filter is still null if the count was refused or the allocation failed, which kfree accepts.
	kfree(filter);
	kfree(copy);
	return err;
}

// A value from 0 to max with at least one byte given: 0 or -EINVAL.
int
check_byte_range(const ip_option_request *req, int max)
{
	// The length test matters because an empty value reads as 0, which is within the range.
	if (req->optlen < 1 || req->val < 0 || req->val > max)
		return -EINVAL;
	return 0;
}

int
set_option_locked(ip_option_request *req)
{
	sock *sk = req->sk;
	inet_sock *inet = inet_sk(sk);
	const int val = req->val;
	switch (req->name) {
	case IP_TOS:
		return set_tos(req);
	case IP_TTL:
		return set_ttl(req);
	case IP_HDRINCL:
		if (sk->type != SOCK_RAW)
			return -ENOPROTOOPT;
		inet->header_included = val != 0;
		return 0;
	case IP_OPTIONS:
		return set_options(req);
	case IP_ROUTER_ALERT:
		// The chain's own errors come through: -EADDRINUSE when turned on twice, -ENOBUFS when
		// turned off while absent.
		return ip_router_alert_control(sk, val != 0, nullptr);
	case IP_RECVOPTS:
		// The control-message flags do not look at optlen, so an empty value clears the bit.
		set_control_flag(inet, IP_CMSG_RECVOPTS, val);
		return 0;
	case IP_RETOPTS:
		set_control_flag(inet, IP_CMSG_RETOPTS, val);
		return 0;
	case IP_PKTINFO:
		set_control_flag(inet, IP_CMSG_PKTINFO, val);
		return 0;
	case IP_RECVTTL:
		set_control_flag(inet, IP_CMSG_TTL, val);
		return 0;
	case IP_RECVTOS:
		set_control_flag(inet, IP_CMSG_TOS, val);
		return 0;
	case IP_PASSSEC:
		set_control_flag(inet, IP_CMSG_PASSSEC, val);
		return 0;
	case IP_RECVORIGDSTADDR:
		set_control_flag(inet, IP_CMSG_ORIGDSTADDR, val);
		return 0;
	case IP_MTU_DISCOVER:
		// The cast makes negative values large, so one comparison refuses both -1 and 6.
		if (static_cast<unsigned>(val) > IP_PMTUDISC_OMIT)
			return -EINVAL;
		inet->pmtu_mode = static_cast<u8>(val);
		return 0;
	case IP_RECVERR:
		return set_recv_errors(req);
	case IP_FREEBIND:
		if (req->optlen < 1)
			return -EINVAL;
		inet->free_bind = val != 0;
		return 0;
	case IP_TRANSPARENT:
		return set_transparent(req);
	case IP_MINTTL:
		if (check_byte_range(req, 255))
			return -EINVAL;
		inet->ttl_floor = static_cast<u8>(val);
		return 0;
	case IP_NODEFRAG:
		// This name is not in ip_option_stays_here, so its refusal is still offered to netfilter,
		// unlike that of IP_HDRINCL.
		if (sk->type != SOCK_RAW)
			return -ENOPROTOOPT;
		inet->no_defrag = val != 0;
		return 0;
	case IP_MULTICAST_IF:
		return set_multicast_if(req);
	case IP_MULTICAST_TTL:
		return set_multicast_ttl(req);
	case IP_MULTICAST_LOOP:
		if (req->optlen < 1)
			return -EINVAL;
		inet->multicast_loop = val != 0;
		return 0;
	case IP_MULTICAST_ALL:
		if (check_byte_range(req, 1))
			return -EINVAL;
		inet->multicast_all = val != 0;
		return 0;
	case IP_UNICAST_IF:
		return set_unicast_if(req);
	case IP_ADD_MEMBERSHIP:
	case IP_DROP_MEMBERSHIP:
		return set_membership(req);
	case IP_UNBLOCK_SOURCE:
	case IP_BLOCK_SOURCE:
	case IP_ADD_SOURCE_MEMBERSHIP:
	case IP_DROP_SOURCE_MEMBERSHIP:
		return set_source_option(req);
	case IP_MSFILTER:
		return set_msfilter(req);
	case MCAST_JOIN_GROUP:
	case MCAST_LEAVE_GROUP:
		return set_group_option(req);
	case MCAST_BLOCK_SOURCE:
	case MCAST_UNBLOCK_SOURCE:
	case MCAST_JOIN_SOURCE_GROUP:
	case MCAST_LEAVE_SOURCE_GROUP:
		return set_group_source_option(req);
	case MCAST_MSFILTER:
		return set_group_filter(req);
	default:
		return -ENOPROTOOPT;
	}
}

int
ip_setsockopt_inner(ip_option_request *req)
{
	if (ip_option_is_integer(req->name) && ip_option_read_value(req))
		return -EFAULT;
	// These names, like the policies below, are passed on before this function takes the socket
	// lock.
	if (req->name >= MRT_BASE && req->name <= MRT_MAX)
		return ipmr_sockopt_set(req->sk, req->name, req->optval, req->optlen);
	if (req->name == IP_IPSEC_POLICY || req->name == IP_XFRM_POLICY) {
		if (!ns_capable(ip_sock_net(req->sk)->user_ns, CAP_NET_ADMIN))
			return -EPERM;
		return xfrm_user_policy(&ip_sock_net(req->sk)->xfrm, req->sk, req->name,
					req->optval, static_cast<int>(req->optlen));
	}
	lock_sock(req->sk);
	const int err = set_option_locked(req);
	release_sock(req->sk);
	return err;
}

// Names that are this level's own even where they are refused: the netfilter options never
// see them.
bool
ip_option_stays_here(int name)
{
	return name == IP_HDRINCL || name == IP_IPSEC_POLICY || name == IP_XFRM_POLICY ||
	       (name >= MRT_BASE && name <= MRT_MAX);
}

} // namespace

int
ip_setsockopt(sock *sk, int level, int optname, user_ptr<const void> optval, unsigned optlen)
{
	if (level != SOL_IP)
		return -ENOPROTOOPT;
	ip_option_request req = {.sk = sk, .name = optname, .optval = optval, .optlen = optlen,
				 .val = 0};
	int err = ip_setsockopt_inner(&req);
	// The lock was dropped after the first attempt and is taken afresh, so the socket may have
	// changed in between.
	if (err == -ENOPROTOOPT && !ip_option_stays_here(optname)) {
		lock_sock(sk);
		err = nf_setsockopt(sk, NFPROTO_IPV4, optname,
				    user_ptr<void>(optval.unsafe_address()), optlen);
		release_sock(sk);
	}
	return err;
}

} // namespace kernel
