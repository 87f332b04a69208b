// The level-41 control messages of a send, already copied into kernel memory by the socket
// call: each sets one parameter of this datagram only. A message shorter than its header or
// running past the buffer ends the walk with -EINVAL, as does a level-41 type this level
// does not take; messages of other levels belong to other layers and are skipped.
//
// Extension headers given here stay in the control buffer: the option set points at them
// and lives no longer than the send.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/inet/inet_sock.h>
#include "../anycast/ipv6_anycast.h"
#include <kernel/net/ipv6/ipv6_datagram.h>
#include "../exthdrs/ipv6_options.h"
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

constexpr unsigned cmsg_header = sizeof(cmsghdr);

const u8 *
cmsg_data(const cmsghdr *cmsg)
{
	return reinterpret_cast<const u8 *>(cmsg) + cmsg_header;
}

// An int message carries exactly one int from -1 to hi: its value in *val, or -EINVAL.
int
cmsg_small_int(const cmsghdr *cmsg, int lo, int hi, int *val)
{
	if (cmsg->cmsg_len != cmsg_header + sizeof(int))
		return -EINVAL;
	memcpy(val, cmsg_data(cmsg), sizeof(int));
	return *val < lo || *val > hi ? -EINVAL : 0;
}

bool
source_usable(net_namespace *net, const sock *sk, const in6_addr *src, const net_device *dev)
{
	const inet_sock *inet = inet_sk(sk);
	if (inet->free_bind || inet->transparent_proxy)
		return true;
	const unsigned scope = ipv6_addr_scope(src);
	const bool strict = scope <= IPV6_ADDR_SCOPE_LINKLOCAL;
	// An anycast address this host answers for may source its replies.
	return ipv6_chk_addr(net, src, strict ? dev : nullptr, 0) ||
	       anycast_check_source(net, dev, src);
}

int
parse_pktinfo(net_namespace *net, sock *sk, const cmsghdr *cmsg, flow_key *fl)
{
	if (cmsg->cmsg_len < cmsg_header + sizeof(in6_pktinfo))
		return -EINVAL;
	in6_pktinfo info;
	memcpy(&info, cmsg_data(cmsg), sizeof(info));
	if (info.ipi6_ifindex) {
		if (fl->common.oif && info.ipi6_ifindex != fl->common.oif)
			return -EINVAL;
		fl->common.oif = info.ipi6_ifindex;
	}
	const in6_addr *src = reinterpret_cast<const in6_addr *>(info.ipi6_addr);
	net_device *dev = nullptr;
	if (fl->common.oif) {
		dev = __dev_get_by_index(net, fl->common.oif);
		if (!dev)
			return -ENODEV;
	} else if (ipv6_addr_type(src) & IPV6_ADDR_LINKLOCAL) {
		return -EINVAL;
	}
	if (!ipv6_addr_any(src)) {
		if (!source_usable(net, sk, src, dev))
			return -EINVAL;
		memcpy(fl->u.ip6.saddr, src, sizeof(*src));
	}
	return 0;
}

int
parse_flowinfo(const cmsghdr *cmsg, flow_key *fl)
{
	if (cmsg->cmsg_len < cmsg_header + sizeof(u32))
		return -EINVAL;
	u32 info;
	memcpy(&info, cmsg_data(cmsg), sizeof(info));
	if (fl->u.ip6.flowlabel & IPV6_FLOWINFO_MASK) {
		if ((fl->u.ip6.flowlabel ^ info) & ~IPV6_FLOWINFO_MASK)
			return -EINVAL;
	}
	fl->u.ip6.flowlabel = info & IPV6_FLOWINFO_MASK;
	return 0;
}

// An option header in the message: its length checked against the message, the caller's
// right to send it, and its byte count in *len.
int
cmsg_option_header(const cmsghdr *cmsg, ipv6_opt_hdr **hdr, unsigned *len)
{
	if (cmsg->cmsg_len < cmsg_header + sizeof(ipv6_opt_hdr))
		return -EINVAL;
	auto *h = reinterpret_cast<ipv6_opt_hdr *>(const_cast<u8 *>(cmsg_data(cmsg)));
	const unsigned bytes = ipv6_optlen(h);
	if (cmsg->cmsg_len < cmsg_header + bytes)
		return -EINVAL;
	if (!capable(CAP_NET_RAW))
		return -EPERM;
	*hdr = h;
	*len = bytes;
	return 0;
}

int
parse_header(const cmsghdr *cmsg, ipv6_option_set *opt)
{
	ipv6_opt_hdr *h;
	unsigned len;
	switch (cmsg->cmsg_type) {
	case IPV6_HOPOPTS:
	case IPV6_2292HOPOPTS:
		if (opt->hopopt)
			return -EINVAL;
		if (int err = cmsg_option_header(cmsg, &h, &len))
			return err;
		opt->opt_nflen = u16(opt->opt_nflen + len);
		opt->hopopt = h;
		return 0;
	case IPV6_2292DSTOPTS:
		if (opt->dst1opt)
			return -EINVAL;
		[[fallthrough]];
	case IPV6_DSTOPTS:
		if (int err = cmsg_option_header(cmsg, &h, &len))
			return err;
		if (opt->dst1opt)
			opt->opt_flen = u16(opt->opt_flen - ipv6_optlen(opt->dst1opt));
		opt->opt_flen = u16(opt->opt_flen + len);
		opt->dst1opt = h;
		return 0;
	case IPV6_RTHDRDSTOPTS:
		if (int err = cmsg_option_header(cmsg, &h, &len))
			return err;
		if (opt->dst0opt)
			opt->opt_nflen = u16(opt->opt_nflen - ipv6_optlen(opt->dst0opt));
		opt->opt_nflen = u16(opt->opt_nflen + len);
		opt->dst0opt = h;
		return 0;
	default:
		return -EINVAL;
	}
}

int
parse_message(net_namespace *net, sock *sk, const cmsghdr *cmsg, ipv6_send_ctl *out)
{
	switch (cmsg->cmsg_type) {
	case IPV6_PKTINFO:
	case IPV6_2292PKTINFO:
		return parse_pktinfo(net, sk, cmsg, out->fl);
	case IPV6_FLOWINFO:
		return parse_flowinfo(cmsg, out->fl);
	case IPV6_HOPOPTS:
	case IPV6_2292HOPOPTS:
	case IPV6_2292DSTOPTS:
	case IPV6_RTHDRDSTOPTS:
	case IPV6_DSTOPTS:
		return parse_header(cmsg, out->opt);
	case IPV6_RTHDR:
	case IPV6_2292RTHDR:
		// No routing header type is accepted from a sender.
		return -EINVAL;
	case IPV6_HOPLIMIT:
	case IPV6_2292HOPLIMIT:
		return cmsg_small_int(cmsg, -1, 255, &out->hlimit);
	case IPV6_TCLASS:
		return cmsg_small_int(cmsg, -1, 255, &out->tclass);
	case IPV6_DONTFRAG:
		return cmsg_small_int(cmsg, 0, 1, &out->dontfrag);
	default:
		if (net_ratelimit())
			printk(KERN_DEBUG "invalid cmsg type: %d\n", cmsg->cmsg_type);
		return -EINVAL;
	}
}

} // namespace

int
ip6_datagram_send_ctl(net_namespace *net, sock *sk, msghdr *msg, ipv6_send_ctl *out)
{
	const u8 *base = static_cast<const u8 *>(msg->msg_control);
	const size_t total = msg->msg_controllen;
	size_t at = 0;
	while (total - at >= cmsg_header) {
		cmsghdr cmsg;
		memcpy(&cmsg, base + at, sizeof(cmsg));
		if (cmsg.cmsg_len < cmsg_header || cmsg.cmsg_len > total - at)
			return -EINVAL;
		if (cmsg.cmsg_level == SOL_IPV6) {
			const auto *whole = reinterpret_cast<const cmsghdr *>(base + at);
			if (int err = parse_message(net, sk, whole, out))
				return err;
		}
		const size_t step = cmsg_align(cmsg.cmsg_len);
		if (step > total - at)
			break;
		at += step;
	}
	return 0;
}

} // namespace kernel
