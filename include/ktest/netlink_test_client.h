// Routing-netlink helpers of the in-kernel cases: a request builder (attribute lengths as
// given, hostile ones included), a kernel socket that sends a request and keeps its replies,
// a listener on multicast groups, and the attribute lookup in a reply.
#pragma once

#include <kernel/net/netlink/netlink.h>
#include <kernel/net/core/socket.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <uapi/netlink/netlink.h>
#include <uapi/net/socket.h>

namespace kernel {

// A request message with a fixed header of hdr_len bytes, then attributes.
struct netlink_test_request {
	alignas(4) u8 buf[512] = {};
	int len;

	netlink_test_request(u16 type, u16 flags, const void *hdr, int hdr_len)
		: len(NLMSG_HDRLEN + NLMSG_ALIGN(hdr_len))
	{
		auto *nlh = reinterpret_cast<nlmsghdr *>(buf);
		nlh->nlmsg_type = type;
		nlh->nlmsg_flags = u16(NLM_F_REQUEST | NLM_F_ACK | flags);
		memcpy(buf + NLMSG_HDRLEN, hdr, size_t(hdr_len));
	}
	// An attribute whose header claims `claimed` bytes, with n bytes of data.
	netlink_test_request &raw(u16 type, u16 claimed, const void *data, int n)
	{
		auto *a = reinterpret_cast<netlink_attr *>(buf + len);
		a->nla_type = type;
		a->nla_len = claimed;
		memcpy(buf + len + NLA_HDRLEN, data, size_t(n));
		len += NLA_ALIGN(NLA_HDRLEN + n);
		return *this;
	}
	netlink_test_request &attr(u16 type, const void *data, int n)
	{
		return raw(type, u16(NLA_HDRLEN + n), data, n);
	}
	netlink_test_request &u32_attr(u16 type, u32 v) { return attr(type, &v, 4); }
};

// A routing-netlink socket of the kernel; null where it could not be made.
struct netlink_test_socket {
	socket *sock = nullptr;

	explicit netlink_test_socket(u32 groups = 0)
	{
		if (sock_create_kern(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE, &sock)) {
			sock = nullptr;
			return;
		}
		if (groups) {
			sockaddr_nl addr = {.nl_family = AF_NETLINK};
			addr.nl_groups = groups;
			(void)kernel_bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
		}
	}
	~netlink_test_socket()
	{
		if (sock)
			sock_release(sock);
	}
	netlink_test_socket(const netlink_test_socket &) = delete;
	netlink_test_socket &operator=(const netlink_test_socket &) = delete;

	// One queued read, without waiting: its length or a negative error.
	int receive(u8 *buf, size_t size)
	{
		msghdr in = {};
		kvec vec = {buf, size};
		return kernel_recvmsg(sock, &in, &vec, 1, size, MSG_DONTWAIT);
	}
};

// Sends requests; keeps every reply message of the last one.
struct netlink_test_client : netlink_test_socket {
	u32 seq = 0;
	u8 *reply = reply_store();
	int reply_len = 0;

	// Off the stack: a dump's replies outgrow a kernel stack.
	static u8 *reply_store()
	{
		alignas(4) static u8 store[8192];
		return store;
	}

	// Sends r with the next sequence number; false where the send fell short.
	template <typename Request>
	bool send(Request &r)
	{
		auto *nlh = reinterpret_cast<nlmsghdr *>(r.buf);
		nlh->nlmsg_len = u32(r.len);
		nlh->nlmsg_seq = ++seq;
		sockaddr_nl to = {.nl_family = AF_NETLINK};
		msghdr m = {.msg_name = &to, .msg_namelen = sizeof(to)};
		kvec vec = {r.buf, size_t(r.len)};
		return kernel_sendmsg(sock, &m, &vec, 1, size_t(r.len)) == r.len;
	}

	// The acknowledgement's error (0 for a dump's end), or 1 when none came. The data
	// messages before it stay in reply.
	template <typename Request>
	int request(Request &r)
	{
		if (!send(r))
			return 1;
		reply_len = 0;
		for (;;) {
			const int got = receive(reply + reply_len, 8192 - size_t(reply_len));
			if (got < int(NLMSG_HDRLEN))
				return 1;
			const auto *h = reinterpret_cast<const nlmsghdr *>(reply + reply_len);
			if (h->nlmsg_type == NLMSG_ERROR)
				return static_cast<const nlmsgerr *>(nlmsg_data(h))->error;
			if (h->nlmsg_type == NLMSG_DONE)
				return 0;
			// A dump may pack several messages in one read; find its end.
			int off = 0;
			while (off + int(NLMSG_HDRLEN) <= got) {
				const auto *m2 = reinterpret_cast<const nlmsghdr *>(reply + reply_len + off);
				if (m2->nlmsg_type == NLMSG_DONE) {
					reply_len += off;
					return 0;
				}
				if (m2->nlmsg_type == NLMSG_ERROR) {
					const int err = static_cast<const nlmsgerr *>(nlmsg_data(m2))->error;
					reply_len += off;
					return err;
				}
				off += int(NLMSG_ALIGN(m2->nlmsg_len));
			}
			reply_len += got;
		}
	}
	// The n-th data message kept, or null.
	const nlmsghdr *message(int n) const
	{
		int off = 0;
		while (off + int(NLMSG_HDRLEN) <= reply_len) {
			const auto *h = reinterpret_cast<const nlmsghdr *>(reply + off);
			if (n-- == 0)
				return h;
			off += int(NLMSG_ALIGN(h->nlmsg_len));
		}
		return nullptr;
	}
};

// The payload of attribute type in a message whose fixed header has hdr_len bytes.
inline const u8 *
netlink_test_attribute(const nlmsghdr *h, int hdr_len, u16 type)
{
	const u8 *p = reinterpret_cast<const u8 *>(h) + NLMSG_HDRLEN + NLMSG_ALIGN(hdr_len);
	int left = int(h->nlmsg_len) - int(NLMSG_HDRLEN + NLMSG_ALIGN(hdr_len));
	while (left >= int(NLA_HDRLEN)) {
		const auto *a = reinterpret_cast<const netlink_attr *>(p);
		if (a->nla_len < NLA_HDRLEN || a->nla_len > left)
			return nullptr;
		if ((a->nla_type & NLA_TYPE_MASK) == type)
			return p + NLA_HDRLEN;
		p += NLA_ALIGN(a->nla_len);
		left -= NLA_ALIGN(a->nla_len);
	}
	return nullptr;
}

} // namespace kernel
