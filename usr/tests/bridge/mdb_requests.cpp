// The snooping database's messages of the bridge family, against the test image's bridges
// kmdb0 (ports kmdbp1, kmdbp2) and kmdb1 (port kmdbp3): entries added and deleted with
// their notifications on the database group, the dump of groups and router ports, and
// requests with short payloads, unknown or wrong indexes, bad attributes and bad entries
// refused with their errors. One line per case and the closing count; the exit status is
// the number of failed cases.
#include <uapi/errno.h>
#include <uapi/net/if_bridge.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>
#include <usr/check.h>
#include <usr/interface.h>
#include <usr/netlink.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

using port_msg = br_mdb_port_header;
using mdb_entry = br_mdb_entry_record;

alignas(4) u8 rx[8192];

using mdb_request = netlink_request<port_msg>;

mdb_entry
v4_entry(long port, u8 last, u8 state = 1)
{
	mdb_entry e = {};
	e.ifindex = static_cast<u32>(port);
	e.state = state;
	e.addr[0] = 239;
	e.addr[1] = 9;
	e.addr[2] = 9;
	e.addr[3] = last;
	e.proto = 0x0008;
	return e;
}

long
send_entry(u16 type, long bridge, const mdb_entry &e)
{
	mdb_request b(type, 0);
	b.r.header.family = AF_BRIDGE;
	b.r.header.ifindex = static_cast<u32>(bridge);
	b.attr(1, &e, sizeof e);
	return netlink_request_ack(b);
}

// The entry records of the next messages on fd, with their message types.
int
records(long fd, mdb_entry *out, u16 *types, int max, bool dontwait)
{
	int n = 0;
	const long got = sys_recvfrom(fd, rx, sizeof rx, dontwait ? MSG_DONTWAIT : 0, nullptr,
				      nullptr);
	for_each_message(rx, got, [&](const nlmsghdr *h) {
		// header, port message, group list, group, then records of 4 + 28 bytes
		const u8 *p = reinterpret_cast<const u8 *>(h) + 24;
		long left = static_cast<long>(h->nlmsg_len) - 24;
		while (left >= 4) {
			const u16 len = static_cast<u16>(p[0] | p[1] << 8);
			const u16 type = static_cast<u16>(p[2] | p[3] << 8) & 0x3fff;
			if (len < 4 || len > left)
				break;
			if (type == 1 && len > 8) {
				// the group list: walk groups, each with records
				const u8 *g = p + 4;
				long gl = len - 4;
				while (gl >= 4) {
					const u16 glen = static_cast<u16>(g[0] | g[1] << 8);
					if (glen < 4 || glen > gl)
						break;
					for (long at = 4; at + 32 <= glen && n < max; at += 32) {
						__builtin_memcpy(&out[n], g + at + 4, sizeof(mdb_entry));
						types[n++] = h->nlmsg_type;
					}
					g += (glen + 3) & ~3;
					gl -= (glen + 3) & ~3;
				}
			}
			p += (len + 3) & ~3;
			left -= (len + 3) & ~3;
		}
	});
	return n;
}

void
adds_and_deletes(long br0, long p1, long p2)
{
	const long listener = rtnl_socket(1u << (RTNLGRP_MDB - 1));
	check_eq("a permanent entry on kmdbp1", send_entry(RTM_NEWMDB, br0, v4_entry(p1, 1)), 0);
	check_eq("a temporary one on kmdbp2", send_entry(RTM_NEWMDB, br0, v4_entry(p2, 1, 0)), 0);
	check_eq("the same group on the same port again", send_entry(RTM_NEWMDB, br0, v4_entry(p1, 1)),
		 -EEXIST);
	mdb_entry got[8];
	u16 types[8];
	int n = records(listener, got, types, 8, false);
	n += records(listener, got + n, types + n, 8 - n, true);
	check("two notifications with the requests' records",
	      n == 2 && types[0] == RTM_NEWMDB && got[0].ifindex == u32(p1) && got[0].state == 1 &&
		      got[0].addr[3] == 1 && got[1].ifindex == u32(p2) && got[1].state == 0);

	mdb_request dump(RTM_GETMDB, NLM_F_DUMP);
	dump.r.header.family = AF_BRIDGE;
	const long fd = rtnl_socket();
	check("the dump request", netlink_send(fd, dump) >= 0);
	n = records(fd, got, types, 8, false);
	bool both = false;
	for (int i = 0; i + 1 < n; i++)
		both = both || (got[i].addr[3] == 1 && got[i + 1].addr[3] == 1 &&
				got[i].ifindex != got[i + 1].ifindex);
	check("the dump lists the group with both ports", n >= 2 && types[0] == RTM_GETMDB && both);
	sys_close(fd);

	check_eq("delete the entry of kmdbp2", send_entry(RTM_DELMDB, br0, v4_entry(p2, 1, 0)), 0);
	check_eq("delete it again", send_entry(RTM_DELMDB, br0, v4_entry(p2, 1, 0)), -EINVAL);
	check_eq("delete from a group that does not exist", send_entry(RTM_DELMDB, br0, v4_entry(p1, 2)),
		 -EINVAL);
	n = records(listener, got, types, 8, true);
	check("one deletion notification", n == 1 && types[0] == RTM_DELMDB && got[0].ifindex == u32(p2));
	check_eq("delete the last entry", send_entry(RTM_DELMDB, br0, v4_entry(p1, 1)), 0);
	sys_close(listener);
}

void
refusals(long br0, long br1, long p1, long p3)
{
	mdb_request shortest(RTM_NEWMDB, 0);
	shortest.r.header.family = AF_BRIDGE;
	shortest.r.header.ifindex = static_cast<u32>(br0);
	shortest.r.nlh.nlmsg_flags |= NLM_F_ACK;
	const long fd = rtnl_socket();
	shortest.length();
	shortest.r.nlh.nlmsg_len = 16 + 4;
	check_eq("a payload shorter than the port message",
		 netlink_send_bytes(fd, &shortest.r, 20) >= 0 ? netlink_ack_error(fd) : -1, -EINVAL);
	sys_close(fd);

	const mdb_entry good = v4_entry(p1, 3);
	check_eq("bridge index 0", send_entry(RTM_NEWMDB, 0, good), -EINVAL);
	check_eq("an unknown bridge index", send_entry(RTM_NEWMDB, 99999, good), -ENODEV);
	check_eq("a device that is no bridge", send_entry(RTM_NEWMDB, p1, good), -EOPNOTSUPP);
	mdb_request none(RTM_NEWMDB, 0);
	none.r.header.family = AF_BRIDGE;
	none.r.header.ifindex = static_cast<u32>(br0);
	check_eq("no entry attribute", netlink_request_ack(none), -EINVAL);
	mdb_request shorter(RTM_NEWMDB, 0);
	shorter.r.header.family = AF_BRIDGE;
	shorter.r.header.ifindex = static_cast<u32>(br0);
	shorter.attr(1, &good, 24);
	check_eq("an entry attribute of 24 bytes", netlink_request_ack(shorter), -EINVAL);
	mdb_entry e = good;
	e.state = 2;
	check_eq("state 2", send_entry(RTM_NEWMDB, br0, e), -EINVAL);
	e = good;
	e.ifindex = 0;
	check_eq("port index 0", send_entry(RTM_NEWMDB, br0, e), -EINVAL);
	e = good;
	e.addr[0] = 10;
	check_eq("a unicast group", send_entry(RTM_NEWMDB, br0, e), -EINVAL);
	e = good;
	e.addr[0] = 224;
	e.addr[1] = e.addr[2] = 0;
	check_eq("a link-local group", send_entry(RTM_NEWMDB, br0, e), -EINVAL);
	e = good;
	e.proto = 0x0608;
	check_eq("another protocol", send_entry(RTM_NEWMDB, br0, e), -EINVAL);
	e = good;
	e.ifindex = static_cast<u32>(p3);
	check_eq("a port of another bridge", send_entry(RTM_NEWMDB, br0, e), -EINVAL);
	e.ifindex = 99999;
	check_eq("an unknown port", send_entry(RTM_NEWMDB, br0, e), -ENODEV);
	check_eq("kmdb1 takes its own port", send_entry(RTM_NEWMDB, br1, v4_entry(p3, 4)), 0);
	check_eq("and lets it go", send_entry(RTM_DELMDB, br1, v4_entry(p3, 4)), 0);
}

} // namespace

int
main()
{
	const long br0 = interface_index("kmdb0"), br1 = interface_index("kmdb1");
	const long p1 = interface_index("kmdbp1"), p2 = interface_index("kmdbp2");
	const long p3 = interface_index("kmdbp3");
	if (br0 <= 0 || br1 <= 0 || p1 <= 0 || p2 <= 0 || p3 <= 0) {
		// Started by the test init rather than by the kernel's case that makes the bridges.
		print("mdb_requests: no test bridges, nothing to check\n");
		return check_summary();
	}
	adds_and_deletes(br0, p1, p2);
	refusals(br0, br1, p1, p3);
	return check_summary();
}
