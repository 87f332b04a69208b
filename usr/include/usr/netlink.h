// Netlink as a test program speaks it: walking the messages of one received buffer, and
// routing-netlink requests built field by field (a netlink header, a family header, then
// attributes appended in order, hostile lengths included) and sent to the kernel.
#pragma once

#include <uapi/netlink/netlink.h>
#include <uapi/net/socket.h>
#include <usr/syscalls.h>

namespace usr {

// Calls see(header) for each whole message of buf, stopping at the first malformed length;
// returns how many it saw.
template <typename F>
int
for_each_message(const kernel::u8 *buf, long len, F see)
{
	int count = 0;
	while (len >= static_cast<long>(sizeof(kernel::nlmsghdr))) {
		auto *h = reinterpret_cast<const kernel::nlmsghdr *>(buf);
		if (h->nlmsg_len < sizeof(kernel::nlmsghdr) ||
		    h->nlmsg_len > static_cast<kernel::u32>(len))
			break;
		see(h);
		count++;
		buf += kernel::NLMSG_ALIGN(h->nlmsg_len);
		len -= kernel::NLMSG_ALIGN(h->nlmsg_len);
	}
	return count;
}

// A request with the family header Header (a multiple of 4 bytes) and up to 512 bytes of
// attributes.
template <typename Header>
struct netlink_request {
	static_assert(sizeof(Header) % 4 == 0);
	struct {
		kernel::nlmsghdr nlh;
		Header header;
		alignas(4) kernel::u8 attrs[512];
	} r;
	kernel::u32 used = 0;

	netlink_request(kernel::u16 type, kernel::u16 flags, kernel::u32 seq = 1)
	{
		r = {};
		r.nlh.nlmsg_type = type;
		r.nlh.nlmsg_flags = static_cast<kernel::u16>(kernel::NLM_F_REQUEST | flags);
		r.nlh.nlmsg_seq = seq;
	}
	// An attribute whose header claims claimed bytes but which carries n payload bytes.
	netlink_request &raw(kernel::u16 type, kernel::u16 claimed, const void *payload,
			     kernel::u32 n)
	{
		kernel::u8 *at = r.attrs + used;
		at[0] = static_cast<kernel::u8>(claimed);
		at[1] = static_cast<kernel::u8>(claimed >> 8);
		at[2] = static_cast<kernel::u8>(type);
		at[3] = static_cast<kernel::u8>(type >> 8);
		for (kernel::u32 i = 0; i < n; i++)
			at[4 + i] = static_cast<const kernel::u8 *>(payload)[i];
		used += kernel::NLMSG_ALIGN(4 + n);
		return *this;
	}
	netlink_request &attr(kernel::u16 type, const void *payload, kernel::u32 n)
	{
		return raw(type, static_cast<kernel::u16>(4 + n), payload, n);
	}
	netlink_request &u32_attr(kernel::u16 type, kernel::u32 v) { return attr(type, &v, 4); }
	// The string with its NUL.
	netlink_request &string_attr(kernel::u16 type, const char *s)
	{
		kernel::u32 n = 0;
		while (s[n])
			n++;
		return attr(type, s, n + 1);
	}
	kernel::u32 length()
	{
		r.nlh.nlmsg_len = static_cast<kernel::u32>(sizeof(kernel::nlmsghdr) + sizeof(Header) + used);
		return r.nlh.nlmsg_len;
	}
};

// A routing socket bound to the groups (a mask of groups 1 to 32), or a negative value.
inline long
rtnl_socket(kernel::u32 groups = 0)
{
	const long fd = sys_socket(kernel::AF_NETLINK, kernel::SOCK_RAW, kernel::NETLINK_ROUTE);
	if (fd < 0)
		return fd;
	kernel::sockaddr_nl a = {};
	a.nl_family = kernel::AF_NETLINK;
	a.nl_groups = groups;
	if (sys_bind(fd, &a, sizeof a) < 0) {
		sys_close(fd);
		return -1;
	}
	return fd;
}

// Sends len bytes of msg to the kernel: sendto's result.
inline long
netlink_send_bytes(long fd, const void *msg, kernel::u32 len)
{
	kernel::sockaddr_nl to = {};
	to.nl_family = kernel::AF_NETLINK;
	return sys_sendto(fd, msg, len, 0, &to, sizeof to);
}

template <typename Header>
long
netlink_send(long fd, netlink_request<Header> &b)
{
	const kernel::u32 len = b.length();
	return netlink_send_bytes(fd, &b.r, len);
}

// The error of the acknowledgement the next buffer holds (1 when it is no error message).
inline long
netlink_ack_error(long fd)
{
	alignas(4) static kernel::u8 buf[2048];
	const long n = sys_recvfrom(fd, buf, sizeof buf, kernel::MSG_DONTWAIT, nullptr, nullptr);
	if (n < static_cast<long>(sizeof(kernel::nlmsghdr) + sizeof(kernel::nlmsgerr)))
		return n < 0 ? n : 1;
	if (reinterpret_cast<const kernel::nlmsghdr *>(buf)->nlmsg_type != kernel::NLMSG_ERROR)
		return 1;
	return reinterpret_cast<const kernel::nlmsgerr *>(buf + sizeof(kernel::nlmsghdr))->error;
}

// Sends the request with an acknowledgement asked for, on a socket of its own: the error
// the acknowledgement carries (0 for success).
template <typename Header>
long
netlink_request_ack(netlink_request<Header> &b)
{
	const long fd = rtnl_socket();
	if (fd < 0)
		return fd;
	b.r.nlh.nlmsg_flags |= kernel::NLM_F_ACK;
	long err = netlink_send(fd, b);
	if (err >= 0)
		err = netlink_ack_error(fd);
	sys_close(fd);
	return err;
}

// Reading a received attribute at a (its header first): a 32-bit payload (~0 when a is
// null), and whether its payload is the string s with its NUL.
inline kernel::u32
netlink_attr_u32(const kernel::u8 *a)
{
	return a ? static_cast<kernel::u32>(a[4] | a[5] << 8 | a[6] << 16 | a[7] << 24) : ~0u;
}

inline bool
netlink_attr_string_is(const kernel::u8 *a, const char *s)
{
	if (!a)
		return false;
	const char *t = reinterpret_cast<const char *>(a + 4);
	while (*s && *s == *t)
		s++, t++;
	return *s == *t;
}

} // namespace usr
