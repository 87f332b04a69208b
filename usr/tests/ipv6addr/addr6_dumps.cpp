// The IPv6 dumps of joined groups and anycast addresses as a program sees them: every group
// a socket joins on lo is listed once, as a permanent /128 with infinite lifetimes and
// the site scope for a site-scoped group, across as many reads as the dump needs; an
// anycast address joined on lo is listed the same way; both lists lose what was left.
// One line per case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/netlink/if_addr.h>
#include <uapi/netlink/ipv6_addrconf.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <usr/check.h>
#include <usr/netlink.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr int lo_index = 1;
constexpr unsigned group_count = 100;	// more than one dump buffer holds

alignas(4) u8 rx[4096];

in6_addr
site_group(unsigned k)
{
	in6_addr a = {};
	a.s6_addr[0] = 0xff;
	a.s6_addr[1] = 0x05;
	a.s6_addr[13] = 1;
	a.s6_addr[14] = u8(k >> 8);
	a.s6_addr[15] = u8(k);
	return a;
}

in6_addr
doc_address(u8 last)
{
	in6_addr a = {};
	a.s6_addr[0] = 0x20, a.s6_addr[1] = 0x01, a.s6_addr[2] = 0x0d, a.s6_addr[3] = 0xb8;
	a.s6_addr[5] = 0x77;
	a.s6_addr[15] = last;
	return a;
}

bool
same(const u8 *a, const in6_addr &b)
{
	for (unsigned i = 0; i < 16; i++)
		if (a[i] != b.s6_addr[i])
			return false;
	return true;
}

long
membership(long fd, int option, const in6_addr &addr)
{
	ipv6_mreq mreq = {};
	__builtin_memcpy(mreq.ipv6mr_multiaddr, &addr, 16);
	mreq.ipv6mr_interface = lo_index;
	return sys_setsockopt(fd, SOL_IPV6, option, &mreq, sizeof(mreq));
}

// What one dump of type showed of lo: the entries carrying the address attribute attr
// that match, their count and whether each message had the listed form.
struct dump_result {
	unsigned messages = 0;	// of lo
	unsigned reads = 0;
	bool done = false;
	bool form_ok = true;
	unsigned site_scoped = 0;
	u8 seen[group_count] = {};	// times each joined group was listed
	bool anycast_seen = false;
};

void
see_message(const nlmsghdr *h, u16 type, u16 attr, const in6_addr &anycast, dump_result *r)
{
	if (h->nlmsg_type == NLMSG_DONE) {
		r->done = true;
		return;
	}
	const auto *ifa = reinterpret_cast<const ifaddrmsg *>(reinterpret_cast<const u8 *>(h) + 16);
	if (h->nlmsg_type != type || !(h->nlmsg_flags & NLM_F_MULTI)) {
		r->form_ok = false;
		return;
	}
	if (ifa->ifa_index != lo_index)
		return;
	r->messages++;
	const u8 *address = nullptr;
	const ifa_cacheinfo *ci = nullptr;
	const u8 *p = reinterpret_cast<const u8 *>(h) + 24;
	for (long left = long(h->nlmsg_len) - 24; left >= 4;) {
		const u16 len = u16(p[0] | p[1] << 8), t = u16(p[2] | p[3] << 8);
		if (len < 4 || len > left)
			break;
		if (t == attr && len == 20)
			address = p + 4;
		else if (t == IFA_CACHEINFO && len == 20)
			ci = reinterpret_cast<const ifa_cacheinfo *>(p + 4);
		else
			r->form_ok = false;
		p += NLMSG_ALIGN(len);
		left -= long(NLMSG_ALIGN(len));
	}
	if (!address || !ci || ifa->ifa_family != AF_INET6 || ifa->ifa_prefixlen != 128 ||
	    ifa->ifa_flags != 0x80 || ci->ifa_prefered != INFINITY_LIFE_TIME ||
	    ci->ifa_valid != INFINITY_LIFE_TIME || ci->cstamp > ci->tstamp) {
		r->form_ok = false;
		return;
	}
	const bool site = address[0] == 0xff && (address[1] & 0xf) == 5;
	if (site != (ifa->ifa_scope == RT_SCOPE_SITE))
		r->form_ok = false;
	r->site_scoped += site;
	for (unsigned k = 0; k < group_count; k++)
		if (same(address, site_group(k)))
			r->seen[k]++;
	if (same(address, anycast))
		r->anycast_seen = true;
}

dump_result
dump(u16 type, u16 attr, const in6_addr &anycast)
{
	dump_result r;
	const long fd = rtnl_socket();
	netlink_request<ifaddrmsg> req(type, NLM_F_DUMP);
	req.r.header.ifa_family = AF_INET6;
	if (fd < 0 || netlink_send(fd, req) < 0) {
		r.form_ok = false;
		return r;
	}
	while (!r.done && r.reads < 50) {
		const long n = sys_recvfrom(fd, rx, sizeof rx, 0, nullptr, nullptr);
		if (n <= 0)
			break;
		r.reads++;
		for_each_message(rx, n, [&](const nlmsghdr *h) { see_message(h, type, attr, anycast, &r); });
	}
	sys_close(fd);
	return r;
}

// How many joined groups were listed exactly times times.
unsigned
count_seen(const dump_result &r, u8 times = 1)
{
	unsigned n = 0;
	for (u8 s : r.seen)
		n += s == times;
	return n;
}

long
lo_address(u16 type, const in6_addr &addr)
{
	netlink_request<ifaddrmsg> req(type, type == RTM_NEWADDR ? NLM_F_CREATE : 0);
	req.r.header = {.ifa_family = AF_INET6, .ifa_prefixlen = 64, .ifa_flags = 0x02,
			.ifa_scope = 0, .ifa_index = lo_index};
	req.attr(IFA_LOCAL, &addr, 16);
	return netlink_request_ack(req);
}

void
groups_are_listed()
{
	const long fd = sys_socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
	unsigned joined = 0;
	for (unsigned k = 0; k < group_count; k++)
		joined += membership(fd, IPV6_JOIN_GROUP, site_group(k)) == 0;
	check_eq("a socket joins the site-scoped groups on lo", joined, group_count);
	const in6_addr none = {};
	dump_result r = dump(RTM_GETMULTICAST, IFA_MULTICAST, none);
	check("the group dump ends", r.done);
	check("over more than one read", r.reads > 1);
	check("each message is a permanent /128 for ever, scoped as its group", r.form_ok);
	check_eq("every joined group is listed once", count_seen(r), group_count);
	check_eq("and they are lo's only site-scoped ones", r.site_scoped, group_count);
	check("lo's all-nodes groups are listed too", r.messages >= group_count + 2);
	(void)sys_close(fd);
	r = dump(RTM_GETMULTICAST, IFA_MULTICAST, none);
	check_eq("a closed socket's groups are gone", count_seen(r, 0), group_count);
	check("the rest are still listed", r.done && r.form_ok && r.messages >= 2);
}

void
anycast_is_listed()
{
	const in6_addr own = doc_address(1), anycast = doc_address(5);
	check_eq("lo gets 2001:db8:77::1/64", lo_address(RTM_NEWADDR, own), 0);
	const long fd = sys_socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
	check_eq("a socket joins 2001:db8:77::5 as anycast on lo",
		 membership(fd, IPV6_JOIN_ANYCAST, anycast), 0);
	dump_result r = dump(RTM_GETANYCAST, IFA_ANYCAST, anycast);
	check("the anycast dump ends", r.done);
	check("its message is a permanent /128 for ever", r.form_ok);
	check("and names the joined address on lo", r.anycast_seen && r.messages == 1);
	check_eq("the leave", membership(fd, IPV6_LEAVE_ANYCAST, anycast), 0);
	r = dump(RTM_GETANYCAST, IFA_ANYCAST, anycast);
	check("a left anycast address is gone", r.done && !r.anycast_seen && r.messages == 0);
	(void)sys_close(fd);
	check_eq("lo's address goes", lo_address(RTM_DELADDR, own), 0);
}

} // namespace

int
main()
{
	groups_are_listed();
	anycast_is_listed();
	return check_summary();
}
