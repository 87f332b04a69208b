// Level-41 options of every PF_INET6 transport. Each option is a row of one table: its set
// and get operations, or the receive-option bit it switches. The group options go to the
// multicast listener and the anycast joins to the anycast lists first: they take RTNL.
//
// Set: with a value pointer and at least an int of length the int is read first (a bad
// pointer is -EFAULT); integer options refuse shorter lengths unless their row says so.
// Get: integer results are written as min(length, 4) bytes.
#include <lib/atomic.h>
#include <lib/err.h>
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/inet/inet_sock.h>
#include "../anycast/ipv6_anycast.h"
#include <kernel/net/ipv6/ipv6_mcast.h>
#include "../exthdrs/ipv6_options.h"
#include "../ipv6_output.h"
#include <kernel/net/ipv6/ipv6_sock.h>
#include "../mroute/mroute6.h"
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv6/netns_ipv6.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include "../flowlabel/ipv6_flowlabel.h"
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/tcp/tcp_states.h>
#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_family.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

#include "ipv6_sockopt.h"

namespace kernel {

namespace {

// Checks, stores and reads back per-socket IPv6 options for setsockopt and getsockopt calls. The
// two entry points at the end first offer an option to multicast routing and to the group code,
// whose -ENOPROTOOPT means the option is not theirs, and then look it up with find_row. Arguments
// and results travel in ipv6_set_arg and ipv6_get_arg. Handlers reached through the table run with
// the socket lock already held by the entry point, so they must not take it again; the anycast and
// address-form sets are called before it is taken.
net_namespace *
sockopt_net(const sock *)
{
	return &init_net;
}

bool
is_stream(const sock *sk)
{
	return sk->type == SOCK_STREAM;
}

int
need_int(const ipv6_set_arg &a)
{
	// ipv6_setsockopt leaves val at 0 when optlen is below four, so a handler that skips this
	// check cannot tell a short argument from a real 0.
	return a.optlen < sizeof(int) ? -EINVAL : 0;
}

// ---- Receive-option bits ----

int
set_rxbit(sock *sk, const ipv6_set_arg &a, u16 bit)
{
	if (int err = need_int(a))
		return err;
	ipv6_sock_state *np = inet6_sk(sk);
	// The whole mask is rewritten, so the other receive options survive only because writers hold
	// the socket lock. With rxopt 0x5, bit 0x4 and val 0 the result is 0x1; any nonzero val sets
	// the bit.
	np->rxopt = u16(a.val ? np->rxopt | bit : np->rxopt & ~bit);
	return 0;
}

// ---- Hop limits and interfaces ----

bool
hop_limit_valid(int val)
{
	// -1 stands for "use the default" and each caller turns it into its own: kept as is for
	// unicast hops, 1 for multicast hops, 0 for the traffic class.
	return val >= -1 && val <= 255;
}

int
set_unicast_hops(sock *sk, const ipv6_set_arg &a)
{
	if (need_int(a) || !hop_limit_valid(a.val))
		return -EINVAL;
	// -1 is stored unresolved, so resolved_hops works it out at each read and the answer can
	// change with the route.
	inet6_sk(sk)->hop_limit = s16(a.val);
	return 0;
}

// A negative hop limit reads as the one a packet would leave with.
int
resolved_hops(const sock *sk, int val)
{
	// Order of preference: the socket's own value, the hop limit of its cached route, then the
	// namespace-wide setting. An explicit 0 counts as set and is returned as 0.
	if (val >= 0)
		return val;
	if (sk->dst_cache)
		return ip6_dst_hoplimit(sk->dst_cache);
	return sockopt_net(sk)->ipv6.devconf_all->hop_limit;
}

int
get_unicast_hops(sock *sk, ipv6_get_arg &a)
{
	a.val = resolved_hops(sk, inet6_sk(sk)->hop_limit);
	return 0;
}

int
set_multicast_hops(sock *sk, const ipv6_set_arg &a)
{
	if (is_stream(sk))
		return -ENOPROTOOPT;
	if (need_int(a) || !hop_limit_valid(a.val))
		return -EINVAL;
	// Unlike the unicast limit, -1 is resolved here, so a later read gives 1 and not the route's
	// hop limit.
	inet6_sk(sk)->mcast_hops = s16(a.val == -1 ? 1 : a.val);
	return 0;
}

int
get_multicast_hops(sock *sk, ipv6_get_arg &a)
{
	a.val = resolved_hops(sk, inet6_sk(sk)->mcast_hops);
	return 0;
}

int
set_multicast_if(sock *sk, const ipv6_set_arg &a)
{
	if (is_stream(sk))
		return -ENOPROTOOPT;
	if (int err = need_int(a))
		return err;
	// 0 clears the choice and skips both checks. A nonzero index must name an existing device and,
	// on a bound socket, the very device it is bound to.
	if (a.val) {
		if (sk->common.bound_dev_if && sk->common.bound_dev_if != a.val)
			return -EINVAL;
		if (!__dev_get_by_index(sockopt_net(sk), a.val))
			return -ENODEV;
	}
	inet6_sk(sk)->mcast_oif = a.val;
	return 0;
}

int
get_multicast_if(sock *sk, ipv6_get_arg &a)
{
	a.val = inet6_sk(sk)->mcast_oif;
	return 0;
}

int
set_multicast_loop(sock *sk, const ipv6_set_arg &a)
{
	if (need_int(a) || (a.val != 0 && a.val != 1))
		return -EINVAL;
	inet6_sk(sk)->mc_loop = a.val;
	return 0;
}

int
get_multicast_loop(sock *sk, ipv6_get_arg &a)
{
	a.val = inet6_sk(sk)->mc_loop;
	return 0;
}

// The value travels in network order, so that it reads the same as IPv4's.
int
set_unicast_if(sock *sk, const ipv6_set_arg &a)
{
	if (a.optlen != sizeof(int))
		return -EINVAL;
	// On a little-endian machine interface 3 arrives as 0x03000000 and becomes 3 here. The length
	// must be exactly four, where most integer options accept longer ones.
	const int ifindex = int(be32_to_cpu(u32(a.val)));
	if (ifindex && !__dev_get_by_index(sockopt_net(sk), ifindex))
		return -EADDRNOTAVAIL;
	// A bound socket refuses even index 0. The device lookup comes first, so an unknown index
	// gives -EADDRNOTAVAIL whether or not the socket is bound.
	if (sk->common.bound_dev_if)
		return -EINVAL;
	inet6_sk(sk)->ucast_oif = ifindex;
	return 0;
}

int
get_unicast_if(sock *sk, ipv6_get_arg &a)
{
	a.val = int(cpu_to_be32(u32(inet6_sk(sk)->ucast_oif)));
	return 0;
}

// ---- Path MTU ----

int
set_mtu_discover(sock *sk, const ipv6_set_arg &a)
{
	if (need_int(a) || a.val < IPV6_PMTUDISC_DONT || a.val > IPV6_PMTUDISC_OMIT)
		return -EINVAL;
	inet6_sk(sk)->pmtudisc = u16(a.val);
	return 0;
}

int
get_mtu_discover(sock *sk, ipv6_get_arg &a)
{
	a.val = inet6_sk(sk)->pmtudisc;
	return 0;
}

int
set_mtu(sock *sk, const ipv6_set_arg &a)
{
	// 0 is accepted as "no size set"; anything else must reach the IPv6 minimum of 1280, so 1279
	// and negative values are refused.
	if (need_int(a) || (a.val && a.val < int(IPV6_MIN_MTU)))
		return -EINVAL;
	inet6_sk(sk)->frag_size = u32(a.val);
	return 0;
}

int
get_mtu(sock *sk, ipv6_get_arg &a)
{
	// Reading does not return what set_mtu stored: it reports the MTU of the cached route, and a
	// socket without one gets -ENOTCONN.
	const dst *route = sk->dst_cache;
	if (!route)
		return -ENOTCONN;
	a.val = int(route->ops->mtu(route));
	return 0;
}

struct ip6_mtuinfo {
	sockaddr_in6 addr;
	u32 mtu;
};
// User space reads this structure byte for byte: 28 bytes of socket address and 4 of MTU, with no
// padding between them.
static_assert(sizeof(ip6_mtuinfo) == 32);

int
get_path_mtu(sock *sk, ipv6_get_arg &a)
{
	if (a.len < int(sizeof(ip6_mtuinfo)))
		return -EINVAL;
	const dst *route = sk->dst_cache;
	if (!route)
		return -ENOTCONN;
	// Zeroing the structure matters because addr is never filled in but is copied out whole;
	// without it, stale stack bytes would reach user space.
	ip6_mtuinfo info = {};
	info.mtu = route->ops->mtu(route);
	a.len = sizeof(info);
	a.raw = true;
	if (copy_to_user(a.optval, &info, sizeof(info)))
		return -EFAULT;
	return 0;
}

// ---- Flags ----

int
set_recverr(sock *sk, const ipv6_set_arg &a)
{
	if (int err = need_int(a))
		return err;
	inet6_sk(sk)->recverr = a.val != 0;
	// Switching the option off also discards the errors already queued; switching it on leaves the
	// queue alone.
	if (!a.val)
		skb_queue_purge(&sk->error_queue);
	return 0;
}

int
get_recverr(sock *sk, ipv6_get_arg &a)
{
	a.val = inet6_sk(sk)->recverr;
	return 0;
}

int
set_v6only(sock *sk, const ipv6_set_arg &a)
{
	// The table slot of a bound socket was chosen by this flag.
	if (need_int(a) || inet_sk(sk)->source_port)
		return -EINVAL;
	inet6_sk(sk)->ipv6only = a.val != 0;
	return 0;
}

int
get_v6only(sock *sk, ipv6_get_arg &a)
{
	a.val = inet6_sk(sk)->ipv6only;
	return 0;
}

int
set_flowinfo_send(sock *sk, const ipv6_set_arg &a)
{
	if (int err = need_int(a))
		return err;
	inet6_sk(sk)->sndflow = a.val != 0;
	return 0;
}

int
get_flowinfo_send(sock *sk, ipv6_get_arg &a)
{
	a.val = inet6_sk(sk)->sndflow;
	return 0;
}

// These two read whatever int there is, as they always did.
int
set_dontfrag(sock *sk, const ipv6_set_arg &a)
{
	// A length below four leaves val at 0, so such a call clears the flag instead of failing.
	inet6_sk(sk)->dontfrag = a.val != 0;
	return 0;
}

int
get_dontfrag(sock *sk, ipv6_get_arg &a)
{
	a.val = inet6_sk(sk)->dontfrag;
	return 0;
}

int
set_autoflowlabel(sock *sk, const ipv6_set_arg &a)
{
	inet6_sk(sk)->autoflowlabel = a.val != 0;
	return 0;
}

int
get_autoflowlabel(sock *sk, ipv6_get_arg &a)
{
	a.val = inet6_sk(sk)->autoflowlabel;
	return 0;
}

int
set_tclass(sock *sk, const ipv6_set_arg &a)
{
	// The hop-limit range fits here too: a traffic class is one byte, with -1 as the request for
	// the default, stored as 0.
	if (need_int(a) || !hop_limit_valid(a.val))
		return -EINVAL;
	inet6_sk(sk)->tclass = u8(a.val == -1 ? 0 : a.val);
	return 0;
}

int
get_tclass(sock *sk, ipv6_get_arg &a)
{
	a.val = inet6_sk(sk)->tclass;
	return 0;
}

int
set_minhopcount(sock *sk, const ipv6_set_arg &a)
{
	// No default is offered here, so -1 is refused, unlike in the hop-limit options.
	if (need_int(a) || a.val < 0 || a.val > 255)
		return -EINVAL;
	inet6_sk(sk)->min_hopcount = u8(a.val);
	return 0;
}

int
get_minhopcount(sock *sk, ipv6_get_arg &a)
{
	a.val = inet6_sk(sk)->min_hopcount;
	return 0;
}

int
set_transparent(sock *sk, const ipv6_set_arg &a)
{
	// Either capability is enough, and clearing the flag needs neither, so a process that has
	// dropped its privileges can still turn it off.
	if (a.val && !capable(CAP_NET_ADMIN) && !capable(CAP_NET_RAW))
		return -EPERM;
	if (int err = need_int(a))
		return err;
	inet_sk(sk)->transparent_proxy = a.val != 0;
	return 0;
}

int
get_transparent(sock *sk, ipv6_get_arg &a)
{
	a.val = inet_sk(sk)->transparent_proxy;
	return 0;
}

// ---- Source preferences ----

constexpr u32 prefer_tmp_group =
	IPV6_PREFER_SRC_TMP | IPV6_PREFER_SRC_PUBLIC | IPV6_PREFER_SRC_PUBTMP_DEFAULT;
constexpr u32 prefer_coa_group = IPV6_PREFER_SRC_COA | IPV6_PREFER_SRC_HOME;
constexpr u32 prefer_cga_group = IPV6_PREFER_SRC_CGA | IPV6_PREFER_SRC_NONCGA;

bool
at_most_one(u32 bits)
{
	// Subtracting 1 flips the lowest set bit and those below it, so the AND is zero for no bit or
	// one bit. For 0x3, 0x3 & 0x2 is 0x2 and the pair is refused; 0 passes.
	return (bits & (bits - 1)) == 0;
}

int
set_addr_preferences(sock *sk, const ipv6_set_arg &a)
{
	if (int err = need_int(a))
		return err;
	const u32 v = u32(a.val);
	if (v & ~(prefer_tmp_group | prefer_coa_group | prefer_cga_group))
		return -EINVAL;
	// Within a group the flags contradict each other, so one at most may be given. A group left
	// out altogether keeps its stored preference.
	if (!at_most_one(v & prefer_tmp_group) || !at_most_one(v & prefer_coa_group) ||
	    !at_most_one(v & prefer_cga_group))
		return -EINVAL;
	// The stored bits are temporary, public and care-of; the rest only clear them.
	u32 mask = 0x7, chosen = 0;
	// The default flag enters this branch with nothing to add to chosen, which clears both stored
	// bits. With 0x5 stored (temporary and care-of) and public, 0x2, requested, mask becomes 0x4
	// and the result is 0x6.
	if (v & prefer_tmp_group) {
		mask &= ~(IPV6_PREFER_SRC_TMP | IPV6_PREFER_SRC_PUBLIC);
		chosen |= v & (IPV6_PREFER_SRC_TMP | IPV6_PREFER_SRC_PUBLIC);
	}
	if (v & prefer_coa_group) {
		mask &= ~IPV6_PREFER_SRC_COA;
		chosen |= v & IPV6_PREFER_SRC_COA;
	}
	// The CGA flags have been checked for conflicts but are not stored, and get_addr_preferences
	// does not report them.
	ipv6_sock_state *np = inet6_sk(sk);
	np->srcprefs = u16((np->srcprefs & mask) | chosen);
	return 0;
}

int
get_addr_preferences(sock *sk, ipv6_get_arg &a)
{
	const u32 prefs = inet6_sk(sk)->srcprefs;
	// Cleared bits are reported as the explicit default flags, so the result names one choice from
	// the temporary/public group and one from the care-of/home group, and can be passed back to
	// the set unchanged.
	u32 v = prefs & IPV6_PREFER_SRC_TMP       ? IPV6_PREFER_SRC_TMP
		: prefs & IPV6_PREFER_SRC_PUBLIC ? IPV6_PREFER_SRC_PUBLIC
						 : IPV6_PREFER_SRC_PUBTMP_DEFAULT;
	v |= prefs & IPV6_PREFER_SRC_COA ? IPV6_PREFER_SRC_COA : IPV6_PREFER_SRC_HOME;
	a.val = int(v);
	return 0;
}

// ---- Sticky packet information and headers ----

int
set_pktinfo(sock *sk, const ipv6_set_arg &a)
{
	if (a.optlen < sizeof(in6_pktinfo) || !a.optval.unsafe_address())
		return -EINVAL;
	in6_pktinfo info;
	if (copy_from_user(&info, a.optval, sizeof(info)))
		return -EFAULT;
	// On a bound socket the index must equal the bound device; 0 is no wildcard here and is
	// refused as well.
	if (sk->common.bound_dev_if && info.ipi6_ifindex != sk->common.bound_dev_if)
		return -EINVAL;
	ipv6_sock_state *np = inet6_sk(sk);
	np->sticky_pktinfo_ifindex = info.ipi6_ifindex;
	memcpy(&np->sticky_pktinfo_addr, info.ipi6_addr, sizeof(info.ipi6_addr));
	return 0;
}

void
release_option_set(sock *sk, ipv6_option_set *old)
{
	if (!old)
		return;
	// The size is read before the reference is dropped, since the put may free the set. The charge
	// must be given back here or the socket's option memory would stay used up.
	atomic_sub_return(old->tot_len, &sk->omem_alloc);
	ipv6_option_set_put(old);
}

int
set_sticky_header(sock *sk, const ipv6_set_arg &a)
{
	// Length 0 skips the capability check as well, so removal needs no privilege, and it is the
	// one form accepted for IPV6_RTHDR. Other headers come in units of eight bytes, at most 255 of
	// them, which is 2040.
	if (a.optlen == 0) {
		// Removing a header the set may not hold.
	} else if (!a.optval.unsafe_address() || (a.optlen & 7) || a.optlen > 2040) {
		return -EINVAL;
	} else if (a.optname == IPV6_RTHDR) {
		// No routing header type is accepted from a sender.
		return -EINVAL;
	} else if (!capable(CAP_NET_RAW)) {
		return -EPERM;
	}
	ipv6_sock_state *np = inet6_sk(sk);
	// The new set is built beside the old one, so a failure returns with the installed options
	// untouched. Only after the swap is the old set released.
	ipv6_option_set *opt = ipv6_option_set_rebuild(sk, np->opt, a.optname, a.optval,
						       a.optlen ? int(a.optlen) : 0);
	if (IS_ERR(opt))
		return int(PTR_ERR(opt));
	release_option_set(sk, ipv6_swap_sticky_options(sk, opt));
	return 0;
}

int
get_sticky_header(sock *sk, ipv6_get_arg &a)
{
	const ipv6_option_set *opt = inet6_sk(sk)->opt;
	const void *hdr = nullptr;
	if (opt) {
		// The four sticky-header rows are the sole users of this handler, so default means
		// IPV6_DSTOPTS.
		switch (a.optname) {
		case IPV6_HOPOPTS: hdr = opt->hopopt; break;
		case IPV6_RTHDRDSTOPTS: hdr = opt->dst0opt; break;
		case IPV6_RTHDR: hdr = opt->srcrt; break;
		default: hdr = opt->dst1opt; break;
		}
	}
	a.raw = true;
	int len = 0;
	if (hdr) {
		// A short buffer gets a truncated header, not an error: 24 bytes into room for 16 copies
		// 16 and reports 16. With no such header the reported length is 0. The socket lock keeps
		// opt from being swapped out during the copy.
		len = int(ipv6_optlen(static_cast<const ipv6_opt_hdr *>(hdr)));
		if (len > a.len)
			len = a.len;
		if (copy_to_user(a.optval, hdr, size_t(len)))
			return -EFAULT;
	}
	a.len = len;
	return 0;
}

int
set_router_alert(sock *sk, const ipv6_set_arg &a)
{
	if (int err = need_int(a))
		return err;
	return ip6_router_alert_control(sk, a.val);
}

int
set_ipsec_policy(sock *sk, const ipv6_set_arg &a)
{
	// Both policy options share this handler; optname is passed on so that the callee can tell
	// them apart.
	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	return xfrm_user_policy(&init_net.xfrm, sk, a.optname, a.optval, static_cast<int>(a.optlen));
}

int
set_flowlabel_mgr(sock *sk, const ipv6_set_arg &a)
{
	return flow_label_sockopt_set(sk, a.optval, a.optlen);
}

int
get_flowlabel_mgr(sock *sk, ipv6_get_arg &a)
{
	in6_flowlabel_req req;
	if (a.len < int(sizeof(req)))
		return -EINVAL;
	// The caller's buffer is input as well as output: it carries the request, which is read from
	// it and then overwritten with the answer.
	if (copy_from_user(&req, user_ptr<const void>{a.optval.unsafe_address()}, sizeof(req)))
		return -EFAULT;
	if (req.flr_action != IPV6_FL_A_GET)
		return -EINVAL;
	if (int err = flow_label_sockopt_get(sk, &req))
		return err;
	a.raw = true;
	a.len = sizeof(req);
	return copy_to_user(a.optval, &req, sizeof(req)) ? -EFAULT : 0;
}

using set_fn = int (*)(sock *sk, const ipv6_set_arg &a);
using get_fn = int (*)(sock *sk, ipv6_get_arg &a);

struct ipv6_sockopt_row {
	int optname;
	u16 rxbit;	// a receive option: set and read as this bit of rxopt
	set_fn set;	// null: ENOPROTOOPT
	get_fn get;
};

// A nonzero rxbit is tested before the function pointers in both directions, so those rows leave
// them null. In the others a null pointer makes that direction -ENOPROTOOPT. IPV6_ADDRFORM has a
// null set because ipv6_setsockopt handles it before the lookup.
constexpr ipv6_sockopt_row sockopt_rows[] = {
	{IPV6_ADDRFORM, 0, nullptr, ipv6_addrform_get},
	{IPV6_2292PKTINFO, IPV6_RXOPT_RXOINFO, nullptr, nullptr},
	{IPV6_2292HOPOPTS, IPV6_RXOPT_OHOPOPTS, nullptr, nullptr},
	{IPV6_2292DSTOPTS, IPV6_RXOPT_ODSTOPTS, nullptr, nullptr},
	{IPV6_2292RTHDR, IPV6_RXOPT_OSRCRT, nullptr, nullptr},
	{IPV6_2292PKTOPTIONS, 0, ipv6_pktoptions_set, ipv6_pktoptions_get},
	{IPV6_2292HOPLIMIT, IPV6_RXOPT_RXOHLIM, nullptr, nullptr},
	{IPV6_FLOWINFO, IPV6_RXOPT_RXFLOW, nullptr, nullptr},
	{IPV6_UNICAST_HOPS, 0, set_unicast_hops, get_unicast_hops},
	{IPV6_MULTICAST_IF, 0, set_multicast_if, get_multicast_if},
	{IPV6_MULTICAST_HOPS, 0, set_multicast_hops, get_multicast_hops},
	{IPV6_MULTICAST_LOOP, 0, set_multicast_loop, get_multicast_loop},
	{IPV6_ROUTER_ALERT, 0, set_router_alert, nullptr},
	{IPV6_MTU_DISCOVER, 0, set_mtu_discover, get_mtu_discover},
	{IPV6_MTU, 0, set_mtu, get_mtu},
	{IPV6_RECVERR, 0, set_recverr, get_recverr},
	{IPV6_V6ONLY, 0, set_v6only, get_v6only},
	{IPV6_FLOWLABEL_MGR, 0, set_flowlabel_mgr, get_flowlabel_mgr},
	{IPV6_FLOWINFO_SEND, 0, set_flowinfo_send, get_flowinfo_send},
	{IPV6_IPSEC_POLICY, 0, set_ipsec_policy, nullptr},
	{IPV6_XFRM_POLICY, 0, set_ipsec_policy, nullptr},
	{IPV6_RECVPKTINFO, IPV6_RXOPT_RXINFO, nullptr, nullptr},
	{IPV6_PKTINFO, 0, set_pktinfo, nullptr},
	{IPV6_RECVHOPLIMIT, IPV6_RXOPT_RXHLIM, nullptr, nullptr},
	{IPV6_RECVHOPOPTS, IPV6_RXOPT_HOPOPTS, nullptr, nullptr},
	{IPV6_HOPOPTS, 0, set_sticky_header, get_sticky_header},
	{IPV6_RTHDRDSTOPTS, 0, set_sticky_header, get_sticky_header},
	{IPV6_RECVRTHDR, IPV6_RXOPT_SRCRT, nullptr, nullptr},
	{IPV6_RTHDR, 0, set_sticky_header, get_sticky_header},
	{IPV6_RECVDSTOPTS, IPV6_RXOPT_DSTOPTS, nullptr, nullptr},
	{IPV6_DSTOPTS, 0, set_sticky_header, get_sticky_header},
	{IPV6_RECVPATHMTU, IPV6_RXOPT_RXPMTU, nullptr, nullptr},
	{IPV6_PATHMTU, 0, nullptr, get_path_mtu},
	{IPV6_DONTFRAG, 0, set_dontfrag, get_dontfrag},
	{IPV6_RECVTCLASS, IPV6_RXOPT_RXTCLASS, nullptr, nullptr},
	{IPV6_TCLASS, 0, set_tclass, get_tclass},
	{IPV6_AUTOFLOWLABEL, 0, set_autoflowlabel, get_autoflowlabel},
	{IPV6_ADDR_PREFERENCES, 0, set_addr_preferences, get_addr_preferences},
	{IPV6_MINHOPCOUNT, 0, set_minhopcount, get_minhopcount},
	{IPV6_ORIGDSTADDR, IPV6_RXOPT_RXORIGDSTADDR, nullptr, nullptr},
	{IPV6_TRANSPARENT, 0, set_transparent, get_transparent},
	{IPV6_UNICAST_IF, 0, set_unicast_if, get_unicast_if},
};

// IPV6_JOIN_ANYCAST and IPV6_LEAVE_ANYCAST: an ipv6_mreq. The join takes RTNL and may
// sleep, so it runs outside the socket lock.
int
set_anycast(sock *sk, const ipv6_set_arg &a)
{
	// The int already read into val is just the first bytes of the address, so the full structure
	// is copied again here.
	if (a.optlen < sizeof(ipv6_mreq))
		return -EINVAL;
	ipv6_mreq mreq;
	if (copy_from_user(&mreq, a.optval, sizeof(mreq)))
		return -EFAULT;
	in6_addr addr;
	memcpy(&addr, mreq.ipv6mr_multiaddr, sizeof(addr));
	const int ifindex = int(mreq.ipv6mr_interface);
	if (a.optname == IPV6_JOIN_ANYCAST)
		return anycast_socket_join(sk, ifindex, &addr);
	return anycast_socket_leave(sk, ifindex, &addr);
}

const ipv6_sockopt_row *
find_row(int optname)
{
	for (const ipv6_sockopt_row &row : sockopt_rows)
		if (row.optname == optname)
			return &row;
	return nullptr;
}

} // namespace

ipv6_option_set *
ipv6_swap_sticky_options(sock *sk, ipv6_option_set *opt)
{
	// The caller owns the returned set, which may be null, and must release it. Passing null for
	// opt removes the sticky options.
	ipv6_option_set *old = xchg(&inet6_sk(sk)->opt, opt);
	// The next send routes afresh: a routing header changes the first hop.
	sk->common.tx_queue_mapping = -1;
	if (dst *route = xchg(&sk->dst_cache, static_cast<dst *>(nullptr)))
		dst_release(route);
	return old;
}

int
ipv6_setsockopt(sock *sk, int optname, user_ptr<const void> optval, unsigned optlen)
{
	if (optname >= MRT6_BASE && optname <= MRT6_MAX)
		return ip6mr_sockopt_set(sk, optname, optval, optlen);
	const int group_err = mc6_setsockopt(sk, optname, optval, optlen);
	if (group_err != -ENOPROTOOPT)
		return group_err;
	ipv6_set_arg a = {optname, optval, optlen, 0};
	// A null pointer skips the read and leaves val at 0 with optlen unchanged, so integer options
	// then act as if 0 had been passed.
	if (optval.unsafe_address() && optlen >= sizeof(int) &&
	    get_user(a.val, user_ptr_cast<const int>(optval)))
		return -EFAULT;
	if (optname == IPV6_JOIN_ANYCAST || optname == IPV6_LEAVE_ANYCAST)
		return set_anycast(sk, a);
	// ipv6_addrform_set takes the socket lock itself, so it must be called before the guard below.
	if (optname == IPV6_ADDRFORM)
		return ipv6_addrform_set(sk, a);
	const ipv6_sockopt_row *row = find_row(optname);
	if (!row || (!row->set && !row->rxbit))
		return -ENOPROTOOPT;
	sock_guard guard(sk);
	if (row->rxbit)
		return set_rxbit(sk, a, row->rxbit);
	return row->set(sk, a);
}

int
ipv6_getsockopt(sock *sk, int optname, user_ptr<void> optval, user_ptr<int> optlen)
{
	if (optname >= MRT6_BASE && optname <= MRT6_MAX)
		return ip6mr_sockopt_get(sk, optname, optval, optlen);
	const int group_err = mc6_getsockopt(sk, optname, optval, optlen);
	if (group_err != -ENOPROTOOPT)
		return group_err;
	ipv6_get_arg a = {optname, optval, 0, 0, false};
	if (get_user(a.len, user_ptr<const int>(optlen)))
		return -EFAULT;
	if (a.len < 0)
		return -EINVAL;
	const ipv6_sockopt_row *row = find_row(optname);
	if (!row || (!row->get && !row->rxbit))
		return -ENOPROTOOPT;
	int err;
	{
		// The guard ends with this block: integer results are copied out after the lock is
		// released, while raw rows copy theirs inside it.
		sock_guard guard(sk);
		if (row->rxbit) {
			a.val = (inet6_sk(sk)->rxopt & row->rxbit) != 0;
			err = 0;
		} else {
			err = row->get(sk, a);
		}
	}
	if (err)
		return err;
	if (!a.raw) {
		// A length of 8 is cut to 4, a length of 2 writes the first two bytes of the int, and 0
		// writes nothing and still succeeds.
		if (a.len > int(sizeof(int)))
			a.len = sizeof(int);
		if (copy_to_user(optval, &a.val, size_t(a.len)))
			return -EFAULT;
	}
	// The length goes back last, so it is written only once the value has been delivered.
	if (put_user(a.len, optlen))
		return -EFAULT;
	return 0;
}

} // namespace kernel
