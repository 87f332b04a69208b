// What the address-configuration cases share: an open Ethernet test link with its IPv6
// state, address lookups by text, a listener on the address and prefix groups, and a
// kernel netlink client for requests of any family-10 message.
#pragma once

#include <kernel/err.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/net/addrconf.h>
#include <kernel/net/ip6_fib.h>
#include <kernel/net/ip6_route.h>
#include <kernel/net/netlink.h>
#include <kernel/net/rtnl_lock.h>
#include <kernel/net/socket.h>
#include <ktest/net_test_device.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <lib/vsprintf.h>
#include <uapi/ipv6_addrconf.h>
#include <uapi/ipv6_route.h>
#include <uapi/netlink.h>
#include <uapi/rtnetlink.h>
#include <uapi/socket.h>
#include <uapi/sockaddr.h>

#include "addrconf_internal.h"
#include "lifetime.h"

namespace kernel {

constexpr in6_addr
addr6(u16 w0, u16 w1 = 0, u16 w2 = 0, u16 w3 = 0, u16 w4 = 0, u16 w5 = 0, u16 w6 = 0,
      u16 w7 = 0)
{
	const u16 w[8] = {w0, w1, w2, w3, w4, w5, w6, w7};
	in6_addr a{};
	for (int i = 0; i < 8; i++) {
		a.s6_addr[2 * i] = u8(w[i] >> 8);
		a.s6_addr[2 * i + 1] = u8(w[i]);
	}
	return a;
}

// An open Ethernet test link; its routes and addresses go with it.
struct link6_fixture {
	net_device *dev = nullptr;

	link6_fixture()
	{
		net_device *d = alloc_netdev(0, "p6test%d", NET_NAME_UNKNOWN, ether_sink_test_setup);
		dev = d ? registered_test_device_open(d) : nullptr;
	}
	~link6_fixture()
	{
		if (!dev)
			return;
		unregister_netdev(dev);
		free_netdev(dev);
		synchronize_rcu();
	}
	inet6_device *idev() const { return __in6_dev_get(dev); }
	// The device's address, referenced, or null.
	inet6_address *find(const in6_addr &a) const
	{
		return inet6_address_lookup(&init_net, &a, dev, 1);
	}
	// A new address as address configuration makes one, usable unless tentative is
	// asked: 0 or the error.
	int add(const in6_addr &a, unsigned plen, u32 flags = IFA_F_PERMANENT,
		u32 valid = INFINITY_LIFE_TIME, u32 prefered = INFINITY_LIFE_TIME)
	{
		rtnl_lock();
		inet6_address *ifp = inet6_address_create(idev(), &a, nullptr, plen,
							  ipv6_addr_type(&a) & IPV6_ADDR_SCOPE_MASK,
							  flags | IFA_F_TENTATIVE, valid, prefered);
		rtnl_unlock();
		if (IS_ERR(ifp))
			return int(PTR_ERR(ifp));
		if (!(flags & IFA_F_TENTATIVE))
			ifp->flags &= ~IFA_F_TENTATIVE;
		inet6_address_put(ifp);
		return 0;
	}
	int count_temporary() const
	{
		int n = 0;
		spin_bh_guard guard(&idev()->lock);
		list_link *pos;
		list_for_each(pos, &idev()->tempaddr_list)
			n++;
		return n;
	}
	// The first temporary address, referenced, or null.
	inet6_address *first_temporary() const
	{
		spin_bh_guard guard(&idev()->lock);
		if (list_empty(&idev()->tempaddr_list))
			return nullptr;
		inet6_address *t = list_entry(idev()->tempaddr_list.next, inet6_address, tmp_list);
		inet6_address_hold(t);
		return t;
	}
};

// A routing-netlink listener on some groups; drain() gives the message types queued.
struct group_listener6 {
	socket *sock = nullptr;
	explicit group_listener6(u32 groups)
	{
		if (sock_create_kern(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE, &sock)) {
			sock = nullptr;
			return;
		}
		sockaddr_nl addr = {.nl_family = AF_NETLINK};
		addr.nl_groups = groups;
		(void)kernel_bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
	}
	~group_listener6()
	{
		if (sock)
			sock_release(sock);
	}
	// "type " for each queued message.
	const char *drain()
	{
		static char text[256];
		text[0] = 0;
		alignas(4) static u8 buf[2048];
		for (;;) {
			msghdr in = {};
			kvec vec = {buf, sizeof(buf)};
			const int got = kernel_recvmsg(sock, &in, &vec, 1, sizeof(buf), MSG_DONTWAIT);
			if (got < int(NLMSG_HDRLEN))
				break;
			const auto *h = reinterpret_cast<const nlmsghdr *>(buf);
			const size_t len = strlen(text);
			snprintf(text + len, sizeof(text) - len, "%u ", h->nlmsg_type);
		}
		return text;
	}
};

constexpr u32
group_bit(unsigned group)
{
	return 1u << (group - 1);
}

// A request message with a fixed header of hdr_len bytes, then attributes.
struct request6 {
	alignas(4) u8 buf[512] = {};
	int len;

	request6(u16 type, u16 flags, const void *hdr, int hdr_len)
		: len(NLMSG_HDRLEN + NLMSG_ALIGN(hdr_len))
	{
		auto *nlh = reinterpret_cast<nlmsghdr *>(buf);
		nlh->nlmsg_type = type;
		nlh->nlmsg_flags = u16(NLM_F_REQUEST | NLM_F_ACK | flags);
		memcpy(buf + NLMSG_HDRLEN, hdr, size_t(hdr_len));
	}
	request6 &attr(u16 type, const void *data, int n)
	{
		auto *a = reinterpret_cast<netlink_attr *>(buf + len);
		a->nla_type = type;
		a->nla_len = u16(NLA_HDRLEN + n);
		memcpy(buf + len + NLA_HDRLEN, data, size_t(n));
		len += NLA_ALIGN(NLA_HDRLEN + n);
		return *this;
	}
	request6 &u32_attr(u16 type, u32 v) { return attr(type, &v, 4); }
};

// Sends requests; keeps every reply message of the last one.
struct netlink_client {
	socket *sock = nullptr;
	u32 seq = 0;
	u8 *reply = reply_store();
	int reply_len = 0;

	// Off the stack: a dump's replies outgrow a kernel stack.
	static u8 *reply_store()
	{
		alignas(4) static u8 store[8192];
		return store;
	}

	netlink_client()
	{
		if (sock_create_kern(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE, &sock))
			sock = nullptr;
	}
	~netlink_client()
	{
		if (sock)
			sock_release(sock);
	}
	// The acknowledgement's error (0 for a dump's end), or 1 when none came. The data
	// messages before it stay in reply.
	int request(request6 &r)
	{
		auto *nlh = reinterpret_cast<nlmsghdr *>(r.buf);
		nlh->nlmsg_len = u32(r.len);
		nlh->nlmsg_seq = ++seq;
		sockaddr_nl to = {.nl_family = AF_NETLINK};
		msghdr m = {.msg_name = &to, .msg_namelen = sizeof(to)};
		kvec vec = {r.buf, size_t(r.len)};
		if (kernel_sendmsg(sock, &m, &vec, 1, size_t(r.len)) != r.len)
			return 1;
		reply_len = 0;
		for (;;) {
			msghdr in = {};
			kvec rvec = {reply + reply_len, 8192 - size_t(reply_len)};
			const int got = kernel_recvmsg(sock, &in, &rvec, 1, rvec.iov_len, MSG_DONTWAIT);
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
message_attribute(const nlmsghdr *h, int hdr_len, u16 type)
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

// Runs the lifetime check as its work does.
inline void
run_lifetime_check()
{
	rtnl_lock();
	addrconf_lifetime_check();
	rtnl_unlock();
}

} // namespace kernel
