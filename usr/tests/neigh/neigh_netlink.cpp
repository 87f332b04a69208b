// Neighbour and neighbour-table messages as a program sees them, against the table
// "neigh_test" (family 40, 4-byte keys) and its device "ntest0" that the kernel side set up:
// the table dump shows the table's configuration and parameters, a set of the queue length
// in packets stores it in bytes, entries and proxy entries are added, listed and removed,
// changes are announced to the neighbour group, the use flag starts a resolution, a long
// dump resumes where each buffer ended, and every malformed or refused request leaves the
// table as it was. One line per case and the closing count; the exit status is the number
// of failed cases. Without the kernel side (under the test init) there is nothing to check.
#include <uapi/errno.h>
#include <uapi/net/if.h>
#include <uapi/netlink/neighbour.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/interface.h>
#include <usr/netlink.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr u8 test_family = 40;
constexpr u8 peer[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
constexpr u8 key[4] = {192, 0, 2, 7};

alignas(4) u8 rx[16384];
int ifindex;

using entry_request = netlink_request<ndmsg>;
using table_request = netlink_request<ndtmsg>;

// The acknowledgement's error of a request whose message ends after len bytes, which may
// cut its family header short.
long
request_ack_cut(entry_request &r, u32 len)
{
	const long fd = rtnl_socket();
	if (fd < 0)
		return fd;
	r.r.nlh.nlmsg_flags |= NLM_F_ACK;
	(void)r.length();
	r.r.nlh.nlmsg_len = len;
	long err = netlink_send_bytes(fd, &r.r, len);
	if (err >= 0)
		err = netlink_ack_error(fd);
	sys_close(fd);
	return err;
}

// The attributes of one message after a family header of hdr bytes, by type.
struct view {
	const u8 *attr[20] = {};
};

view
attrs_of(const u8 *p, long left)
{
	view v;
	while (left >= 4) {
		const u16 len = static_cast<u16>(p[0] | p[1] << 8);
		const u16 type = static_cast<u16>((p[2] | p[3] << 8) & 0x3fff);
		if (len < 4 || len > left)
			break;
		if (type < 20)
			v.attr[type] = p;
		p += NLMSG_ALIGN(len);
		left -= NLMSG_ALIGN(len);
	}
	return v;
}

view
message_attrs(const nlmsghdr *h, u32 hdr)
{
	const u8 *p = reinterpret_cast<const u8 *>(h) + sizeof(nlmsghdr) + hdr;
	return attrs_of(p, static_cast<long>(h->nlmsg_len) - static_cast<long>(sizeof(nlmsghdr) + hdr));
}

bool
bytes_equal(const u8 *a, const u8 *b, u32 n)
{
	for (u32 i = 0; i < n; i++) {
		if (a[i] != b[i])
			return false;
	}
	return true;
}

// Runs a dump and calls see(header) for every message of the given type; whether it ended
// with NLMSG_DONE, and in *buffers how many buffers it took.
template <typename Header, typename F>
bool
dump(netlink_request<Header> &r, u16 type, F see, int *buffers = nullptr)
{
	const long fd = rtnl_socket();
	if (fd < 0 || netlink_send(fd, r) <= 0)
		return false;
	bool done = false;
	for (int round = 0; round < 64 && !done; round++) {
		const long n = sys_recvfrom(fd, rx, sizeof rx, MSG_DONTWAIT, nullptr, nullptr);
		if (n <= 0)
			break;
		if (buffers)
			++*buffers;
		for_each_message(rx, n, [&](const nlmsghdr *h) {
			if (h->nlmsg_type == NLMSG_DONE)
				done = true;
			else if (h->nlmsg_type == type)
				see(h);
		});
	}
	sys_close(fd);
	return done;
}

// The test table's default parameter values by nested type (~0 when absent).
struct table_view {
	bool found = false;
	u32 key_len = 0;
	u32 queue_bytes = ~0u;
	u32 queue_packets = ~0u;
	u32 thresh3 = 0;
};

table_view
test_table()
{
	table_view t;
	table_request r(RTM_GETNEIGHTBL, NLM_F_DUMP);
	(void)dump(r, RTM_NEWNEIGHTBL, [&](const nlmsghdr *h) {
		const view v = message_attrs(h, sizeof(ndtmsg));
		if (!netlink_attr_string_is(v.attr[NDTA_NAME], "neigh_test") || !v.attr[NDTA_CONFIG])
			return;
		t.found = true;
		t.key_len = static_cast<u32>(v.attr[NDTA_CONFIG][4] | v.attr[NDTA_CONFIG][5] << 8);
		t.thresh3 = netlink_attr_u32(v.attr[NDTA_THRESH3]);
		const u8 *nest = v.attr[NDTA_PARMS];
		if (!nest)
			return;
		const view p = attrs_of(nest + 4, (nest[0] | nest[1] << 8) - 4);
		t.queue_bytes = netlink_attr_u32(p.attr[NDTPA_QUEUE_LENBYTES]);
		t.queue_packets = netlink_attr_u32(p.attr[NDTPA_QUEUE_LEN]);
	});
	return t;
}

struct entry_view {
	int count = 0;
	u16 state = 0;
	bool lladdr_is_peer = false;
	bool has_lladdr = false;
	bool key_matches = false;
	u8 flags = 0;
};

// Counts every entry; the rest describes the entry of the_key.
entry_view
entries(u8 flags = 0, const u8 *the_key = key)
{
	entry_view e;
	entry_request r(RTM_GETNEIGH, NLM_F_DUMP);
	r.r.header.ndm_family = test_family;
	r.r.header.ndm_flags = flags;
	(void)dump(r, RTM_NEWNEIGH, [&](const nlmsghdr *h) {
		const auto *ndm = reinterpret_cast<const ndmsg *>(reinterpret_cast<const u8 *>(h) + 16);
		const view v = message_attrs(h, sizeof(ndmsg));
		e.count++;
		if (!v.attr[NDA_DST] || !bytes_equal(v.attr[NDA_DST] + 4, the_key, 4))
			return;
		e.key_matches = true;
		e.state = ndm->ndm_state;
		e.flags = ndm->ndm_flags;
		e.has_lladdr = v.attr[NDA_LLADDR];
		e.lladdr_is_peer = e.has_lladdr && bytes_equal(v.attr[NDA_LLADDR] + 4, peer, 6);
	});
	return e;
}

// A request about an entry of the test table on the test device.
entry_request
on_device(u16 type, u16 flags, u16 state)
{
	entry_request r(type, flags);
	r.r.header.ndm_family = test_family;
	r.r.header.ndm_ifindex = ifindex;
	r.r.header.ndm_state = state;
	return r;
}

table_request
table_set()
{
	table_request r(RTM_SETNEIGHTBL, 0);
	r.r.header.ndtm_family = test_family;
	return r;
}

void
table_dump_and_set()
{
	table_view t = test_table();
	check("the table dump lists neigh_test", t.found);
	check_eq("its key length", t.key_len, 4);
	check_eq("its queue limit in bytes", t.queue_bytes, 65536);
	check_eq("and in packets of 1898 bytes", t.queue_packets, 34);
	table_request set = table_set();
	set.string_attr(NDTA_NAME, "neigh_test");
	u8 nest[8] = {8, 0, NDTPA_QUEUE_LEN, 0, 3, 0, 0, 0};
	set.attr(NDTA_PARMS | 0x8000, nest, 8);
	set.u32_attr(NDTA_THRESH3, 2048);
	table_request huge = table_set();
	huge.string_attr(NDTA_NAME, "neigh_test");
	u8 huge_nest[8] = {8, 0, NDTPA_QUEUE_LEN, 0, 0xff, 0xff, 0xff, 0xff};
	huge.attr(NDTA_PARMS | 0x8000, huge_nest, 8);
	check_eq("a table set of the largest queue length", netlink_request_ack(huge), 0);
	check_eq("is held to what the byte limit can hold", test_table().queue_bytes,
		 1131445 * 1898);
	check_eq("a table set of queue length 3 and gc_thresh3", netlink_request_ack(set), 0);
	t = test_table();
	check_eq("the queue length 3 is stored as 5694 bytes", t.queue_bytes, 5694);
	check_eq("gc_thresh3 is 2048", t.thresh3, 2048);
}

void
entries_are_added_listed_and_deleted()
{
	const long listener = rtnl_socket(1u << (RTNLGRP_NEIGH - 1));
	entry_request add = on_device(RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_EXCL, NUD_PERMANENT);
	add.attr(NDA_DST, key, 4).attr(NDA_LLADDR, peer, 6);
	check_eq("a new permanent entry", netlink_request_ack(add), 0);
	const long n = sys_recvfrom(listener, rx, sizeof rx, MSG_DONTWAIT, nullptr, nullptr);
	auto *h = reinterpret_cast<const nlmsghdr *>(rx);
	check("is announced to the neighbour group",
	      n > 16 && h->nlmsg_type == RTM_NEWNEIGH &&
		      reinterpret_cast<const ndmsg *>(rx + 16)->ndm_state == NUD_PERMANENT);
	sys_close(listener);
	const entry_view e = entries();
	check_eq("the dump lists one entry", e.count, 1);
	check("with its key, state and link address",
	      e.key_matches && e.state == NUD_PERMANENT && e.lladdr_is_peer);
}

void
bad_requests_leave_the_table_unchanged()
{
	const u8 short_addr[3] = {1, 2, 3};
	const u8 other[6] = {0x02, 0, 0, 0, 0, 0x99};
	const u8 missing[4] = {192, 0, 2, 99};
	struct entry_row {
		const char *name;
		entry_request r;
		long want;
	};
	entry_row entry_rows[] = {
		{"no destination", on_device(RTM_NEWNEIGH, NLM_F_CREATE, NUD_REACHABLE), -EINVAL},
		{"an unknown device", on_device(RTM_NEWNEIGH, NLM_F_CREATE, NUD_REACHABLE), -ENODEV},
		{"a short link address", on_device(RTM_NEWNEIGH, NLM_F_REPLACE, NUD_PERMANENT),
		 -EINVAL},
		{"an unknown family", on_device(RTM_NEWNEIGH, NLM_F_CREATE, NUD_REACHABLE),
		 -EAFNOSUPPORT},
		{"a short key", on_device(RTM_NEWNEIGH, NLM_F_CREATE, NUD_REACHABLE), -EINVAL},
		{"no device", on_device(RTM_NEWNEIGH, NLM_F_CREATE, NUD_REACHABLE), -EINVAL},
		{"an exclusive add of an existing entry",
		 on_device(RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_EXCL, NUD_REACHABLE), -EEXIST},
		{"a change of a missing entry", on_device(RTM_NEWNEIGH, 0, NUD_REACHABLE), -ENOENT},
		{"a destination longer than the message",
		 on_device(RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_REPLACE, NUD_REACHABLE), -EINVAL},
		{"a delete of a missing entry", on_device(RTM_DELNEIGH, 0, 0), -ENOENT},
	};
	entry_rows[1].r.r.header.ndm_ifindex = 9999;
	entry_rows[1].r.attr(NDA_DST, key, 4);
	entry_rows[2].r.attr(NDA_DST, key, 4).attr(NDA_LLADDR, short_addr, 3);
	entry_rows[3].r.r.header.ndm_family = 42;
	entry_rows[3].r.attr(NDA_DST, key, 4);
	entry_rows[4].r.attr(NDA_DST, key, 2);
	entry_rows[5].r.r.header.ndm_ifindex = 0;
	entry_rows[5].r.attr(NDA_DST, key, 4);
	entry_rows[6].r.attr(NDA_DST, key, 4).attr(NDA_LLADDR, other, 6);
	entry_rows[7].r.attr(NDA_DST, missing, 4);
	entry_rows[8].r.raw(NDA_DST, 200, key, 4);
	entry_rows[9].r.attr(NDA_DST, missing, 4);
	for (entry_row &r : entry_rows)
		check_eq(r.name, netlink_request_ack(r.r), r.want);
	entry_request cut = on_device(RTM_NEWNEIGH, NLM_F_CREATE, NUD_REACHABLE);
	check_eq("a header cut short", request_ack_cut(cut, sizeof(nlmsghdr) + 4), -EINVAL);

	struct table_row {
		const char *name;
		table_request r;
		long want;
	};
	table_row table_rows[] = {
		{"a table set without a name", table_set(), -EINVAL},
		{"a table set of an unknown table", table_set(), -ENOENT},
		{"a table set of an unknown device block", table_set(), -ENOENT},
	};
	table_rows[1].r.string_attr(NDTA_NAME, "arp_cache_x");
	table_rows[2].r.string_attr(NDTA_NAME, "neigh_test");
	u8 nest[8] = {8, 0, NDTPA_IFINDEX, 0, 0x0f, 0x27, 0, 0};	// index 9999
	table_rows[2].r.attr(NDTA_PARMS | 0x8000, nest, 8);
	for (table_row &r : table_rows)
		check_eq(r.name, netlink_request_ack(r.r), r.want);

	const entry_view e = entries();
	check("the table still holds the one entry as it was",
	      e.count == 1 && e.state == NUD_PERMANENT && e.lladdr_is_peer);
	check_eq("and its queue limit", test_table().queue_bytes, 5694);
}

void
delete_leaves_a_failed_entry()
{
	entry_request del = on_device(RTM_DELNEIGH, 0, 0);
	del.attr(NDA_DST, key, 4);
	check_eq("a delete", netlink_request_ack(del), 0);
	const entry_view e = entries();
	check("leaves the entry failed, without a link address",
	      e.count == 1 && e.state == NUD_FAILED && !e.has_lladdr);
}

void
proxy_entries_are_kept_apart()
{
	entry_request add(RTM_NEWNEIGH, NLM_F_CREATE);
	add.r.header.ndm_family = test_family;
	add.r.header.ndm_flags = NTF_PROXY;
	add.attr(NDA_DST, key, 4);
	check_eq("a proxy entry for every device", netlink_request_ack(add), 0);
	const entry_view p = entries(NTF_PROXY);
	check("the proxy dump lists it with the proxy flag", p.count == 1 && p.key_matches &&
							       (p.flags & NTF_PROXY));
	entry_request del_dev = on_device(RTM_DELNEIGH, 0, 0);
	del_dev.r.header.ndm_flags = NTF_PROXY;
	del_dev.attr(NDA_DST, key, 4);
	check_eq("a device's delete does not remove it", netlink_request_ack(del_dev), -ENOENT);
	entry_request del_any(RTM_DELNEIGH, 0);
	del_any.r.header.ndm_family = test_family;
	del_any.r.header.ndm_flags = NTF_PROXY;
	del_any.attr(NDA_DST, key, 4);
	check_eq("the delete for every device does", netlink_request_ack(del_any), 0);
	check_eq("and the proxy dump is empty", entries(NTF_PROXY).count, 0);
}

void
use_flag_starts_resolution()
{
	const u8 other_key[4] = {192, 0, 2, 8};
	entry_request use = on_device(RTM_NEWNEIGH, NLM_F_CREATE, 0);
	use.r.header.ndm_flags = NTF_USE;
	use.attr(NDA_DST, other_key, 4);
	check_eq("the use flag on a missing entry with create", netlink_request_ack(use), 0);
	const entry_view e = entries(0, other_key);
	check("makes it and starts resolving, without a link address",
	      e.count == 2 && e.key_matches && e.state == NUD_INCOMPLETE && !e.has_lladdr);
}

// A dump longer than one buffer resumes where the last buffer ended: every entry comes
// exactly once.
void
long_dump_resumes_where_it_stopped()
{
	constexpr int added = 150;
	int made = 0;
	for (int i = 0; i < added; i++) {
		const u8 k[4] = {198, 51, 100, static_cast<u8>(i)};
		entry_request add = on_device(RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_EXCL, NUD_PERMANENT);
		add.attr(NDA_DST, k, 4).attr(NDA_LLADDR, peer, 6);
		made += netlink_request_ack(add) == 0;
	}
	check_eq("many permanent entries are made", made, added);
	static u8 seen[added];
	int total = 0, buffers = 0;
	entry_request r(RTM_GETNEIGH, NLM_F_DUMP);
	r.r.header.ndm_family = test_family;
	const bool done = dump(r, RTM_NEWNEIGH, [&](const nlmsghdr *h) {
		const view v = message_attrs(h, sizeof(ndmsg));
		const u8 *dst = v.attr[NDA_DST];
		total++;
		if (dst && dst[4] == 198 && dst[5] == 51 && dst[6] == 100)
			seen[dst[7]]++;
	}, &buffers);
	int once = 0;
	for (const u8 count : seen)
		once += count == 1;
	check("the dump ends", done);
	check("and needs more than one buffer", buffers > 1);
	check_eq("every entry comes exactly once", once, added);
	check_eq("and nothing else besides the two earlier ones", total, added + 2);
}

} // namespace

int
main()
{
	low_descriptors_fill();
	ifindex = int(interface_index("ntest0"));
	if (ifindex <= 0) {
		// Started by the test init rather than by the kernel's case that sets the table up.
		print("neigh_netlink: no test device, nothing to check\n");
		return check_summary();
	}
	table_dump_and_set();
	entries_are_added_listed_and_deleted();
	bad_requests_leave_the_table_unchanged();
	delete_leaves_a_failed_entry();
	proxy_entries_are_kept_apart();
	use_flag_starts_resolution();
	long_dump_resumes_where_it_stopped();
	return check_summary();
}
