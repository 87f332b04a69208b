// The SOL_IP control messages of a send, already copied into kernel memory by the socket
// call: each sets one of the send's parameters for this datagram only. A message whose
// length is short or runs past the buffer ends the walk with -EINVAL, as does a SOL_IP
// type this level does not know; other levels belong to other layers and are skipped.
#include <kernel/errno.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/core/socket.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

constexpr unsigned cmsg_header = sizeof(cmsghdr);

// An int message carries exactly one int: its value in *val, or -EINVAL.
int
cmsg_int(const cmsghdr *cmsg, int *val)
{
	if (cmsg->cmsg_len != cmsg_header + sizeof(int))
		return -EINVAL;
	memcpy(val, reinterpret_cast<const u8 *>(cmsg) + cmsg_header, sizeof(int));
	return 0;
}

const u8 *
cmsg_data(const cmsghdr *cmsg)
{
	return reinterpret_cast<const u8 *>(cmsg) + cmsg_header;
}

// The IPv6 form of packet information, for an IPv4-mapped peer: 0 or -EINVAL.
int
parse_ipv6_pktinfo(const cmsghdr *cmsg, ipv4_send_params *params)
{
	if (cmsg->cmsg_len < cmsg_header + sizeof(in6_pktinfo))
		return -EINVAL;
	in6_pktinfo info;
	memcpy(&info, cmsg_data(cmsg), sizeof info);
	static constexpr u8 mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
	if (memcmp(info.ipi6_addr, mapped_prefix, sizeof mapped_prefix))
		return -EINVAL;
	params->oif = info.ipi6_ifindex;
	memcpy(&params->addr, info.ipi6_addr + 12, sizeof params->addr);
	return 0;
}

int
parse_ip_message(net_namespace *net, const cmsghdr *cmsg, ipv4_send_params *params)
{
	int val;
	switch (cmsg->cmsg_type) {
	case IP_TOS:
		if (cmsg_int(cmsg, &val) || val < 0 || val > 255)
			return -EINVAL;
		params->tos = static_cast<s16>(val);
		params->priority = static_cast<s8>(ip_tos2prio[(val >> 1) & 15]);
		return 0;
	case IP_TTL:
		if (cmsg_int(cmsg, &val) || val < 1 || val > 255)
			return -EINVAL;
		params->ttl = static_cast<u8>(val);
		return 0;
	case IP_RETOPTS: {
		unsigned len = cmsg->cmsg_len - cmsg_header;
		if (len > MAX_IPOPTLEN)
			len = MAX_IPOPTLEN;
		return ip_options_from_buffer(net, &params->opt, cmsg_data(cmsg), len);
	}
	case IP_PKTINFO: {
		if (cmsg->cmsg_len != cmsg_header + sizeof(in_pktinfo))
			return -EINVAL;
		in_pktinfo info;
		memcpy(&info, cmsg_data(cmsg), sizeof info);
		params->oif = info.ipi_ifindex;
		params->addr = info.ipi_spec_dst;
		return 0;
	}
	default:
		return -EINVAL;
	}
}

} // namespace

int
ip_cmsg_parse_send(net_namespace *net, msghdr *msg, ipv4_send_params *params, bool allow_ipv6)
{
	const u8 *base = static_cast<const u8 *>(msg->msg_control);
	const size_t total = msg->msg_controllen;
	size_t at = 0;
	while (total - at >= cmsg_header) {
		cmsghdr cmsg;
		memcpy(&cmsg, base + at, sizeof cmsg);
		if (cmsg.cmsg_len < cmsg_header || cmsg.cmsg_len > total - at)
			return -EINVAL;
		const auto *whole = reinterpret_cast<const cmsghdr *>(base + at);
		if (allow_ipv6 && cmsg.cmsg_level == SOL_IPV6) {
			if (cmsg.cmsg_type == IPV6_PKTINFO) {
				if (int err = parse_ipv6_pktinfo(whole, params))
					return err;
			}
		} else if (cmsg.cmsg_level == SOL_IP) {
			if (int err = parse_ip_message(net, whole, params))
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
