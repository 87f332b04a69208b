// Links over routing netlink and the interface ioctls as a program sees them: the link
// dump lists lo with its flags and attributes in their order, set-link changes come back
// in get-link, an up-and-promiscuous flags ioctl is announced once to the link group,
// ordinary users may read but not change, hostile attribute lengths and refused requests
// leave the device as it was, virtual-function settings are checked whole and need a driver
// that sets them, and ioctls handle alias and unterminated names. One line
// per case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/net/if.h>
#include <uapi/net/if_arp.h>
#include <uapi/netlink/if_link.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/interface.h>
#include <usr/netlink.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/user.h>

using namespace kernel;
using namespace usr;

namespace {

alignas(4) u8 rx[16384];

using link_request = netlink_request<ifinfomsg>;

link_request
link_message(u16 type, u16 flags, int index, u32 seq)
{
	link_request b(type, flags, seq);
	b.r.header.ifi_index = index;
	return b;
}

// The attributes of one link message, indexed by type (0 when absent), and their order.
struct link_view {
	const ifinfomsg *ifm = nullptr;
	const u8 *attr[IFLA_MAX + 1] = {};
	u16 order[40] = {};
	int count = 0;
};

link_view
view_of(const nlmsghdr *h)
{
	link_view v;
	v.ifm = reinterpret_cast<const ifinfomsg *>(reinterpret_cast<const u8 *>(h) + 16);
	const u8 *p = reinterpret_cast<const u8 *>(h) + 32;
	long left = static_cast<long>(h->nlmsg_len) - 32;
	while (left >= 4) {
		const u16 len = static_cast<u16>(p[0] | p[1] << 8);
		const u16 type = static_cast<u16>((p[2] | p[3] << 8) & 0x3fff);
		if (len < 4 || len > left)
			break;
		if (type <= IFLA_MAX)
			v.attr[type] = p;
		if (v.count < 40)
			v.order[v.count++] = type;
		p += NLMSG_ALIGN(len);
		left -= NLMSG_ALIGN(len);
	}
	return v;
}

// Gets lo (index 1) into rx: its view, or one with a null header.
link_view
get_lo(int fd)
{
	link_request b = link_message(RTM_GETLINK, 0, 1, 7);
	link_view none;
	if (netlink_send(fd, b) < 0)
		return none;
	const long n = sys_recvfrom(fd, rx, sizeof rx, MSG_DONTWAIT, nullptr, nullptr);
	auto *h = reinterpret_cast<const nlmsghdr *>(rx);
	if (n < 32 || h->nlmsg_type != RTM_NEWLINK)
		return none;
	return view_of(h);
}

void
link_dump_lists_lo()
{
	const long fd = rtnl_socket();
	link_request b = link_message(RTM_GETLINK, NLM_F_DUMP, 0, 1);
	check("a routing socket is made and the dump sent", fd >= 0 && netlink_send(fd, b) > 0);
	bool found = false, done = false, multi = true;
	bool named = false, loopback = false, in_order = false, stats = false;
	u32 mtu = 0;
	for (int round = 0; round < 16 && !done; round++) {
		const long n = sys_recvfrom(fd, rx, sizeof rx, MSG_DONTWAIT, nullptr, nullptr);
		if (n <= 0)
			break;
		for_each_message(rx, n, [&](const nlmsghdr *h) {
			if (h->nlmsg_type == NLMSG_DONE)
				done = true;
			if (h->nlmsg_type != RTM_NEWLINK)
				return;
			multi = multi && (h->nlmsg_flags & NLM_F_MULTI);
			const link_view lo = view_of(h);
			if (lo.ifm->ifi_index != 1)
				return;
			found = true;
			named = netlink_attr_string_is(lo.attr[IFLA_IFNAME], "lo");
			loopback = (lo.ifm->ifi_flags & IFF_LOOPBACK) &&
				   lo.ifm->ifi_type == ARPHRD_LOOPBACK;
			mtu = netlink_attr_u32(lo.attr[IFLA_MTU]);
			static const u16 head[] = {IFLA_IFNAME,	  IFLA_TXQLEN,	    IFLA_OPERSTATE,
						   IFLA_LINKMODE, IFLA_MTU,	    IFLA_GROUP,
						   IFLA_PROMISCUITY, IFLA_NUM_TX_QUEUES};
			in_order = lo.count >= 8;
			for (int i = 0; in_order && i < 8; i++)
				in_order = lo.order[i] == head[i];
			stats = lo.attr[IFLA_STATS] && lo.attr[IFLA_STATS64] &&
				(lo.attr[IFLA_STATS][0] | lo.attr[IFLA_STATS][1] << 8) == 96 &&
				(lo.attr[IFLA_STATS64][0] | lo.attr[IFLA_STATS64][1] << 8) == 188;
		});
	}
	check("the dump ends with NLMSG_DONE and every part is multi-part", done && multi);
	check("the dump lists lo at index 1", found && named);
	check("lo is a loopback of type 772", loopback);
	check_eq("lo's MTU attribute", mtu, 65536);
	check("the attributes open in their fixed order", in_order);
	check("statistics come in both sizes", stats);
	sys_close(fd);
}

void
set_link_round_trips()
{
	const long fd = rtnl_socket();
	const link_view before = get_lo(static_cast<int>(fd));
	const u32 mtu = netlink_attr_u32(before.attr[IFLA_MTU]);

	link_request set = link_message(RTM_SETLINK, 0, 1, 2);
	set.u32_attr(IFLA_MTU, 1280).attr(IFLA_IFALIAS, "loop", 5);
	check_eq("set-link of MTU and alias is acknowledged", netlink_request_ack(set), 0);
	link_view after = get_lo(static_cast<int>(fd));
	check("get-link shows the new MTU and alias",
	      netlink_attr_u32(after.attr[IFLA_MTU]) == 1280 && netlink_attr_string_is(after.attr[IFLA_IFALIAS], "loop"));

	// The group must be exactly 32 bits; the refused request changes nothing.
	link_request bad_group = link_message(RTM_SETLINK, 0, 1, 3);
	u16 two = 5;
	bad_group.u32_attr(IFLA_MTU, 1300).attr(IFLA_GROUP, &two, 2);
	check_eq("a 2-byte group is refused", netlink_request_ack(bad_group), -EINVAL);
	// A family nest nobody registered is refused before anything is applied.
	link_request bad_af = link_message(RTM_SETLINK, 0, 1, 4);
	u8 nest[4] = {4, 0, 99, 0};
	bad_af.u32_attr(IFLA_MTU, 1300).attr(IFLA_AF_SPEC, nest, 4);
	check_eq("an unknown family nest is refused", netlink_request_ack(bad_af), -EAFNOSUPPORT);
	after = get_lo(static_cast<int>(fd));
	check_eq("the refused requests left the MTU", netlink_attr_u32(after.attr[IFLA_MTU]), 1280);
	// lo takes Ethernet addresses, but not the all-zero one (the set-and-read-back round
	// trip is iproute2's test, in a boot of its own: lo cannot go back to zeros).
	link_request addr = link_message(RTM_SETLINK, 0, 1, 5);
	const u8 zero[6] = {};
	addr.attr(IFLA_ADDRESS, zero, 6);
	check_eq("an all-zero address is refused", netlink_request_ack(addr), -EADDRNOTAVAIL);

	link_request back = link_message(RTM_SETLINK, 0, 1, 6);
	back.u32_attr(IFLA_MTU, mtu).attr(IFLA_IFALIAS, "", 1);
	check_eq("the MTU goes back and the alias away", netlink_request_ack(back), 0);
	after = get_lo(static_cast<int>(fd));
	check("get-link shows the old MTU and an empty alias",
	      netlink_attr_u32(after.attr[IFLA_MTU]) == mtu &&
		      (!after.attr[IFLA_IFALIAS] || netlink_attr_string_is(after.attr[IFLA_IFALIAS], "")));
	sys_close(fd);
}

void
hostile_requests()
{
	struct {
		const char *name;
		u16 type;
		int index;
		int shape;	// 0 plain, 1 long name, 2 overrun, 3 underflow, 4 short header,
				// 5 missing name, 6 unknown kind, 7 group with a short address,
				// 8 carrier (lo's driver cannot set it)
		long result;
	} const cases[] = {
		{"get-link without index or name", RTM_GETLINK, 0, 0, -EINVAL},
		{"get-link of a missing index", RTM_GETLINK, 999, 0, -ENODEV},
		{"a 16-character name breaks the request rules", RTM_GETLINK, 0, 1, -ERANGE},
		{"an attribute that overruns the message ends the walk", RTM_SETLINK, 1, 2, 0},
		{"an attribute shorter than its header ends the walk", RTM_SETLINK, 1, 3, 0},
		{"set-link shorter than the link header", RTM_SETLINK, 1, 4, -EINVAL},
		{"type 88 is unknown", 88, 1, 0, -EOPNOTSUPP},
		{"delete-link of lo: no link kind", RTM_DELLINK, 1, 0, -EOPNOTSUPP},
		{"new-link without create flag for a missing name", RTM_NEWLINK, 0, 5, -ENODEV},
		{"new-link of an unknown kind", RTM_NEWLINK, 0, 6, -EOPNOTSUPP},
		{"a group-wide new-link checks each member's address length", RTM_NEWLINK, 0, 7,
		 -EINVAL},
		{"a carrier lo's driver cannot set is refused before the MTU", RTM_SETLINK, 1, 8,
		 -EOPNOTSUPP},
	};
	for (const auto &c : cases) {
		link_request b = link_message(c.type, 0, c.index, 9);
		switch (c.shape) {
		case 1:
			b.attr(IFLA_IFNAME, "abcdefghijklmnop", 17);
			break;
		case 2: {
			const u32 mtu = 1300;
			b.raw(IFLA_MTU, 200, &mtu, 4);
			break;
		}
		case 3: {
			const u32 mtu = 1300;
			b.raw(IFLA_MTU, 2, &mtu, 4);
			break;
		}
		case 5:
			b.attr(IFLA_IFNAME, "nosuch0", 8);
			break;
		case 6: {
			b.r.nlh.nlmsg_flags |= NLM_F_CREATE;
			b.attr(IFLA_IFNAME, "nosuch1", 8);
			u8 info[12] = {12, 0, IFLA_INFO_KIND, 0, 'w', 'a', 'r', 'p', 0, 0, 0, 0};
			b.attr(IFLA_LINKINFO, info, 12);
			break;
		}
		case 7: {
			const u8 two[2] = {2, 0};
			b.u32_attr(IFLA_GROUP, 0).attr(IFLA_ADDRESS, two, 2).u32_attr(IFLA_MTU, 1300);
			break;
		}
		case 8: {
			const u8 on = 1;
			b.u32_attr(IFLA_MTU, 1300).attr(IFLA_CARRIER, &on, 1);
			break;
		}
		default:
			break;
		}
		if (c.shape == 4) {
			const long fd = rtnl_socket();
			b.r.nlh.nlmsg_flags |= NLM_F_ACK;
			b.r.nlh.nlmsg_len = sizeof(nlmsghdr) + 4;
			(void)netlink_send_bytes(fd, &b.r, b.r.nlh.nlmsg_len);
			check_eq(c.name, netlink_ack_error(fd), c.result);
			sys_close(fd);
			continue;
		}
		check_eq(c.name, netlink_request_ack(b), c.result);
	}
	// The walks that stopped applied nothing: lo keeps its MTU.
	const long fd = rtnl_socket();
	const link_view lo = get_lo(static_cast<int>(fd));
	check_eq("lo's MTU after the hostile requests", netlink_attr_u32(lo.attr[IFLA_MTU]), 65536);
	sys_close(fd);
}

// Writes an attribute header (length including the header, then type) at p.
void
put_attr_header(u8 *p, u16 len, u16 type)
{
	p[0] = static_cast<u8>(len);
	p[1] = static_cast<u8>(len >> 8);
	p[2] = static_cast<u8>(type);
	p[3] = static_cast<u8>(type >> 8);
}

// Settings of a virtual function sent to lo, whose driver has none of their operations:
// each is checked against its structure's length before any is tried, and a setting that
// passes is refused for want of the operation, before the request's MTU is applied.
void
vf_settings_need_a_driver()
{
	struct setting {
		u16 type;
		u16 len;
	};
	struct {
		const char *name;
		setting settings[2];
		int count;
		long result;
	} const cases[] = {
		{"a function's MAC needs a driver that sets it", {{IFLA_VF_MAC, 36}}, 1, -EOPNOTSUPP},
		{"a function's rate in the old form is refused", {{IFLA_VF_TX_RATE, 8}}, 1, -EOPNOTSUPP},
		{"a function's MAC shorter than its structure", {{IFLA_VF_MAC, 8}}, 1, -EINVAL},
		{"a short rate is refused before the MAC is tried",
		 {{IFLA_VF_MAC, 36}, {IFLA_VF_RATE, 8}}, 2, -EINVAL},
		{"a function with no setting the kernel knows", {{9, 4}}, 1, -EINVAL},
	};
	for (const auto &c : cases) {
		alignas(4) u8 info[4 + 2 * (4 + 36)] = {};
		u16 at = 4;
		for (int i = 0; i < c.count; i++) {
			const u16 len = static_cast<u16>(4 + c.settings[i].len);
			put_attr_header(info + at, len, c.settings[i].type);
			at = static_cast<u16>(at + len);
		}
		put_attr_header(info, at, IFLA_VF_INFO);
		link_request b = link_message(RTM_SETLINK, 0, 1, 20);
		b.u32_attr(IFLA_MTU, 1300).attr(IFLA_VFINFO_LIST, info, at);
		check_eq(c.name, netlink_request_ack(b), c.result);
	}
	const long fd = rtnl_socket();
	const link_view lo = get_lo(static_cast<int>(fd));
	check_eq("lo's MTU after the refused function settings", netlink_attr_u32(lo.attr[IFLA_MTU]),
		 65536);
	sys_close(fd);
}

void
flags_ioctl_is_announced_once()
{
	const long listener = rtnl_socket(1u << (RTNLGRP_LINK - 1));
	const long sk = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	ifreq ifr = ifreq_named("lo");
	check("the flags of lo can be read", sys_ioctl(sk, SIOCGIFFLAGS, &ifr) == 0);
	const s16 old_flags = ifr.ifr_flags;
	while (sys_recvfrom(listener, rx, sizeof rx, MSG_DONTWAIT, nullptr, nullptr) > 0) {
	}
	ifr.ifr_flags = static_cast<s16>(old_flags | IFF_UP | IFF_PROMISC);
	check_eq("SIOCSIFFLAGS up and promiscuous", sys_ioctl(sk, SIOCSIFFLAGS, &ifr), 0);
	int links = 0;
	unsigned change = 0;
	for (int round = 0; round < 8; round++) {
		const long n = sys_recvfrom(listener, rx, sizeof rx, MSG_DONTWAIT, nullptr, nullptr);
		if (n <= 0)
			break;
		for_each_message(rx, n, [&](const nlmsghdr *h) {
			if (h->nlmsg_type != RTM_NEWLINK)
				return;
			links++;
			change = view_of(h).ifm->ifi_change;
		});
	}
	check_eq("one new-link message", links, 1);
	check_eq("its change mask is up and promiscuous", change, 0x101);
	ifreq got = ifreq_named("lo:1");
	check("SIOCGIFFLAGS through lo:1 answers with that name",
	      sys_ioctl(sk, SIOCGIFFLAGS, &got) == 0 && (got.ifr_flags & IFF_PROMISC) &&
		      got.ifr_name[2] == ':' && got.ifr_name[3] == '1');
	ifr.ifr_flags = old_flags;
	check_eq("the old flags come back", sys_ioctl(sk, SIOCSIFFLAGS, &ifr), 0);

	ifreq unterminated;
	for (unsigned i = 0; i < sizeof unterminated; i++)
		reinterpret_cast<u8 *>(&unterminated)[i] = 'l';
	check_eq("a name without NUL in 16 bytes names no device",
		 sys_ioctl(sk, SIOCGIFMTU, &unterminated), -ENODEV);
	ifreq by_index = {};
	by_index.ifr_ivalue = 1;
	check("SIOCGIFNAME of index 1 is lo", sys_ioctl(sk, SIOCGIFNAME, &by_index) == 0 &&
						    by_index.ifr_name[0] == 'l' &&
						    by_index.ifr_name[1] == 'o' && !by_index.ifr_name[2]);
	check_eq("an unknown interface command", sys_ioctl(sk, SIOCGIFMEM, &ifr), -ENOTTY);
	sys_close(sk);
	sys_close(listener);
}

int
ordinary_user_cases()
{
	const long fd = rtnl_socket();
	link_request dump = link_message(RTM_GETLINK, NLM_F_DUMP, 0, 1);
	bool listed = fd >= 0 && netlink_send(fd, dump) > 0 &&
		      sys_recvfrom(fd, rx, sizeof rx, MSG_DONTWAIT, nullptr, nullptr) > 32 &&
		      reinterpret_cast<const nlmsghdr *>(rx)->nlmsg_type == RTM_NEWLINK;
	check("an ordinary user can dump links", listed);
	sys_close(fd);
	link_request set = link_message(RTM_SETLINK, 0, 1, 2);
	set.u32_attr(IFLA_MTU, 1400);
	check_eq("an ordinary user's set-link", netlink_request_ack(set), -EPERM);
	link_request del = link_message(RTM_DELLINK, 0, 1, 3);
	del.r.header.ifi_family = 99;
	check_eq("even for a family without handlers", netlink_request_ack(del), -EPERM);
	const long sk = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	ifreq ifr = ifreq_named("lo");
	ifr.ifr_ivalue = 1400;
	check_eq("an ordinary user's SIOCSIFMTU", sys_ioctl(sk, SIOCSIFMTU, &ifr), -EPERM);
	sys_close(sk);
	return check_summary();
}

} // namespace

int
main()
{
	low_descriptors_fill();
	link_dump_lists_lo();
	set_link_round_trips();
	hostile_requests();
	vf_settings_need_a_driver();
	flags_ioctl_is_announced_once();
	check_eq("the ordinary user's cases pass", as_ordinary_user(ordinary_user_cases), 0);
	return check_summary();
}
