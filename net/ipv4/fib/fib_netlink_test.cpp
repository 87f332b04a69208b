// Routes as their requesters see them: route messages from a kernel netlink socket (the
// request flags, and hostile messages each refused with its error), dumps resumed through
// buffers of every size, /proc/net/route read in chunks of one byte, the default rules and
// a custom rule whose table answers, route-type errors answering alike with and without
// custom rules, and the FIB-lookup protocol.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/open.h>
#include <kernel/file/read_write.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/socket.h>
#include <ktest/net_test_device.h>
#include <ktest/netlink_test_client.h>
#include <ktest/proc_test_fixture.h>
#include <lib/byteorder.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <uapi/netlink/fib_rules.h>
#include <uapi/netlink/if_addr.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockaddr.h>

namespace kernel {

namespace {

// Drives the IPv4 routing tables of init_net with netlink messages built by hand, and checks the
// replies against direct lookups, table dumps and /proc. A request object lays out the message in
// a fixed buffer; the client stamps its length and sequence number, sends it and reads back an
// acknowledgement or a dump. The tests share init_net, so each takes away the routes, rules,
// devices and flags it set up, and the counts in the others rely on that. RTNL is taken by hand
// for direct calls on tables, devices and rule state, and is dropped before the next message,
// whose handler takes it itself.
constexpr u32 TABLE_A = 100, TABLE_B = 101;
constexpr u32 DOC_NET = 0xcb007100;	// 203.0.113.0, host order

// A route request: rtmsg, then attributes, lengths as given (hostile ones included).
struct route_request {
	// Zeroed, so fields left unset and the padding after short attributes read as zero. Nothing
	// checks the 256 bytes: whoever appends attributes must stay within them.
	alignas(4) u8 buf[256] = {};
	// Where the next attribute goes, and the length sent. It starts at 16 + 12 = 28, and a shape
	// may set it back to drop attributes or to cut the header.
	int len = NLMSG_HDRLEN + int(sizeof(rtmsg));

	route_request(u16 type, u16 flags, u8 route_type, u32 dst_host, u8 dst_len, u32 table)
	{
		auto *nlh = reinterpret_cast<nlmsghdr *>(buf);
		nlh->nlmsg_type = type;
		nlh->nlmsg_flags = u16(NLM_F_REQUEST | NLM_F_ACK | flags);
		rtmsg *rtm = header();
		rtm->rtm_family = AF_INET;
		rtm->rtm_dst_len = dst_len;
		// One byte holds the table ids used here (100, 101 and the reserved ones). An id above 255
		// would be cut short, as no RTA_TABLE attribute is added.
		rtm->rtm_table = u8(table);
		rtm->rtm_type = route_type;
		// A local route is valid at host scope but not at universe scope, which one of the hostile
		// rows checks.
		rtm->rtm_scope = route_type == RTN_LOCAL ? RT_SCOPE_HOST : RT_SCOPE_UNIVERSE;
		// For a deletion this scope matches routes of whatever scope, so the same request removes
		// local and unreachable routes alike.
		if (type == RTM_DELROUTE)
			rtm->rtm_scope = RT_SCOPE_NOWHERE;
		// A zero length adds no destination, which leaves a bare header for callers that put
		// another kind of message in this buffer.
		if (dst_len)
			u32_attr(RTA_DST, cpu_to_be32(dst_host));
		if (route_type == RTN_LOCAL)
			u32_attr(RTA_OIF, u32(init_net.loopback_dev->ifindex));
	}
	rtmsg *header() { return reinterpret_cast<rtmsg *>(buf + NLMSG_HDRLEN); }
	// Appends one attribute. The claimed length covers header and payload without padding, while
	// len moves on by the padded size: two bytes of data claim 6 and take 8.
	route_request &raw(u16 type, u16 claimed, const void *data, int n)
	{
		auto *a = reinterpret_cast<netlink_attr *>(buf + len);
		a->nla_type = type;
		a->nla_len = claimed;
		memcpy(buf + len + NLA_HDRLEN, data, size_t(n));
		len += NLA_ALIGN(NLA_HDRLEN + n);
		return *this;
	}
	// The value is stored as it stands, so callers convert addresses to network order first and
	// pass interface indexes in host order.
	route_request &u32_attr(u16 type, u32 v) { return raw(type, 8, &v, 4); }
};

// Owns one kernel socket, released by the destructor, so clients are passed by reference: a copy
// would release the socket twice. When creation fails sock stays null, and tests check that before
// the first send.
struct netlink_client {
	socket *sock = nullptr;
	u32 seq = 0;
	explicit netlink_client(int protocol = NETLINK_ROUTE)
	{
		if (sock_create_kern(AF_NETLINK, SOCK_RAW, protocol, &sock))
			sock = nullptr;
	}
	~netlink_client()
	{
		if (sock)
			sock_release(sock);
	}
	bool send(void *msg, int len)
	{
		auto *nlh = static_cast<nlmsghdr *>(msg);
		// Length and sequence are written into the caller's buffer here, so a message can be built
		// without them, and one sent twice gets a new sequence number.
		nlh->nlmsg_len = u32(len);
		nlh->nlmsg_seq = ++seq;
		// The port id stays zero, which addresses the kernel rather than another socket.
		sockaddr_nl to = {.nl_family = AF_NETLINK};
		msghdr m = {.msg_name = &to, .msg_namelen = sizeof(to)};
		kvec vec = {msg, size_t(len)};
		return kernel_sendmsg(sock, &m, &vec, 1, size_t(len)) == len;
	}
	int receive(u8 *buf, int size)
	{
		msghdr m = {};
		kvec vec = {buf, size_t(size)};
		// Does not wait: the kernel handles a request inside the send, so its reply is already
		// queued. A missing reply shows up as an error instead of hanging the test.
		return kernel_recvmsg(sock, &m, &vec, 1, size_t(size), MSG_DONTWAIT);
	}
	// The acknowledgement's error, or 1 when none came.
	int request(route_request &r)
	{
		// Static, so it takes no kernel stack, but it is shared by all clients: requests must not
		// run at the same time.
		alignas(4) static u8 reply[512];
		if (!send(r.buf, r.len))
			return 1;
		const int got = receive(reply, sizeof(reply));
		auto *nlh = reinterpret_cast<nlmsghdr *>(reply);
		// An acknowledgement is an NLMSG_ERROR message whose error is 0 for success, and it needs
		// at least 16 + 20 bytes. The 1 returned otherwise cannot be mistaken for 0 or a negative
		// errno.
		if (got < int(NLMSG_HDRLEN + sizeof(nlmsgerr)) || nlh->nlmsg_type != NLMSG_ERROR)
			return 1;
		return static_cast<nlmsgerr *>(nlmsg_data(nlh))->error;
	}
	// Dumps type for family; see(header) for each message; the number of buffers, or -1
	// when the dump did not end cleanly.
	template <typename See>
	int dump(u16 type, u8 family, See see)
	{
		alignas(4) u8 req[NLMSG_HDRLEN + sizeof(rtmsg)] = {};
		auto *nlh = reinterpret_cast<nlmsghdr *>(req);
		nlh->nlmsg_type = type;
		nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
		// The family is the first byte of both rtmsg and fib_rule_hdr, so the same request body
		// serves route and rule dumps.
		req[NLMSG_HDRLEN] = family;
		if (!send(req, sizeof(req)))
			return -1;
		// A static in a template: each type of see has its own buffer, allocated at its first dump
		// and kept for later ones.
		static u8 *buf = static_cast<u8 *>(kmalloc(16384, GFP_KERNEL));
		// Each receive also lets the kernel fill the next piece of the dump. The bound stops a
		// dump that never reaches its end.
		for (int buffers = 1; buffers < 200; buffers++) {
			int got = receive(buf, 16384);
			if (got <= 0)
				return -1;
			for (u8 *p = buf; got >= int(NLMSG_HDRLEN);) {
				auto *h = reinterpret_cast<nlmsghdr *>(p);
				// The buffer that carries the end mark is counted too, so a dump that fits in one
				// buffer gives 1.
				if (h->nlmsg_type == NLMSG_DONE)
					return buffers;
				if (h->nlmsg_type == NLMSG_ERROR)
					return -1;
				see(h);
				p += NLMSG_ALIGN(h->nlmsg_len);
				got -= int(NLMSG_ALIGN(h->nlmsg_len));
			}
		}
		return -1;
	}
};

const u8 *
attribute_of(const nlmsghdr *h, int header_bytes, u16 type)
{
	return netlink_test_attribute(h, header_bytes, type);
}

u32
u32_at(const u8 *p)
{
	u32 v;
	// Copied rather than read through a u32 pointer, so p needs no alignment.
	memcpy(&v, p, 4);
	return v;
}

int
add_route(netlink_client &c, u8 type, u32 dst, u8 len, u32 table, u16 flags = NLM_F_CREATE)
{
	route_request r(RTM_NEWROUTE, flags, type, dst, len, table);
	return c.request(r);
}

int
delete_route(netlink_client &c, u32 dst, u8 len, u32 table)
{
	// Type 0 matches a route of any type. One call removes one route, so a prefix with two routes
	// needs two calls.
	route_request r(RTM_DELROUTE, 0, 0, dst, len, table);
	return c.request(r);
}

} // namespace

KTEST(fib, route_messages_carry_their_flags_and_hostile_ones_are_refused)
{
	netlink_client c;
	KTEST_ASSERT(c.sock != nullptr);
	// Without NLM_F_CREATE nothing is made, neither the route nor its table.
	KTEST_EXPECT_EQ(add_route(c, RTN_UNREACHABLE, DOC_NET, 24, TABLE_A, 0), -ENOENT);
	KTEST_EXPECT_EQ(add_route(c, RTN_UNREACHABLE, DOC_NET, 24, TABLE_A), 0);
	KTEST_EXPECT_EQ(add_route(c, RTN_UNREACHABLE, DOC_NET, 24, TABLE_A), -EEXIST);
	KTEST_EXPECT_EQ(add_route(c, RTN_PROHIBIT, DOC_NET, 24, TABLE_A, NLM_F_CREATE | NLM_F_EXCL),
			-EEXIST);
	// Replacing changes the route in place, so the prefix still has one route; the append below
	// gives it a second. That is why two deletions succeed at the end and the third gives -ESRCH.
	KTEST_EXPECT_EQ(add_route(c, RTN_PROHIBIT, DOC_NET, 24, TABLE_A, NLM_F_REPLACE), 0);
	KTEST_EXPECT_EQ(add_route(c, RTN_UNREACHABLE, DOC_NET, 24, TABLE_A,
				  NLM_F_CREATE | NLM_F_APPEND),
			0);
	KTEST_EXPECT_EQ(delete_route(c, DOC_NET, 24, TABLE_B), -ESRCH);	// no such table

	struct hostile_row {
		const char *what;
		int expect;
		void (*shape)(route_request &r);
	};
	// Each shape spoils one thing in a request that would otherwise be accepted, so the error can
	// be laid to that one change.
	const hostile_row rows[] = {
		{"a destination of two bytes", -ERANGE,
		 [](route_request &r) {
			 const u16 half = 0xcb00;
			 // Goes back over the good destination written by the constructor, so the short one
			 // replaces it instead of following it.
			 r.len = NLMSG_HDRLEN + int(sizeof(rtmsg));
			 r.raw(RTA_DST, 6, &half, 2);
		 }},
		{"an interface attribute of one byte", -ERANGE,
		 [](route_request &r) {
			 const u8 one = 1;
			 r.raw(RTA_OIF, 5, &one, 1);
		 }},
		{"a multipath block of four bytes", -ERANGE,
		 [](route_request &r) {
			 // Four bytes cannot hold even one rtnexthop, which takes eight.
			 const u32 x = 0;
			 r.raw(RTA_MULTIPATH, 8, &x, 4);
		 }},
		{"prefix length 33", -EINVAL, [](route_request &r) { r.header()->rtm_dst_len = 33; }},
		{"an unknown route type", -EINVAL, [](route_request &r) { r.header()->rtm_type = 14; }},
		{"a local type at universe scope", -EINVAL,
		 [](route_request &r) {
			 r.header()->rtm_type = RTN_LOCAL;
			 r.header()->rtm_scope = RT_SCOPE_UNIVERSE;
		 }},
		{"a nexthop on a missing device", -ENODEV,
		 [](route_request &r) {
			 r.header()->rtm_type = RTN_UNICAST;
			 r.header()->rtm_scope = RT_SCOPE_LINK;
			 // Relies on no device having index 999.
			 r.u32_attr(RTA_OIF, 999);
		 }},
		{"a metric beyond the last one", -EINVAL,
		 [](route_request &r) {
			 alignas(4) u8 nest[8];
			 // One metric attribute of 8 bytes with type 16, inside a nest that claims 4 + 8 = 12.
			 // The lengths are right, so the metric number is what gets refused.
			 const netlink_attr a = {8, 16};
			 const u32 v = 1;
			 memcpy(nest, &a, 4);
			 memcpy(nest + 4, &v, 4);
			 r.raw(RTA_METRICS | NLA_F_NESTED, 12, nest, 8);
		 }},
		{"a header cut short", -EINVAL, [](route_request &r) { r.len = NLMSG_HDRLEN + 8; }},
	};
	for (const hostile_row &row : rows) {
		route_request r(RTM_NEWROUTE, NLM_F_CREATE, RTN_UNREACHABLE, DOC_NET + 0x100, 24,
				TABLE_A);
		row.shape(r);
		const int err = c.request(r);
		// Fails by hand so that the message names the row.
		if (err != row.expect)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d, want %d", row.what, err,
				   row.expect);
	}
	// None of them left a route behind; the two good ones go.
	KTEST_EXPECT_EQ(delete_route(c, DOC_NET + 0x100, 24, TABLE_A), -ESRCH);
	KTEST_EXPECT_EQ(delete_route(c, DOC_NET, 24, TABLE_A), 0);
	KTEST_EXPECT_EQ(delete_route(c, DOC_NET, 24, TABLE_A), 0);
	KTEST_EXPECT_EQ(delete_route(c, DOC_NET, 24, TABLE_A), -ESRCH);
}

namespace {

// What a dump of one table gives, as (key, length, type) words in order.
struct route_list {
	// Room for 512 routes, three words each. At over 6 KB the list is allocated by its users
	// rather than kept on the stack.
	u32 words[3 * 512];
	int count = 0;
	void add(const nlmsghdr *h)
	{
		const auto *rtm = static_cast<const rtmsg *>(nlmsg_data(h));
		const u8 *dst = attribute_of(h, sizeof(rtmsg), RTA_DST);
		// Routes past the 512th are counted but not stored, so a runaway dump shows in the count
		// without writing past the array.
		if (count < 512) {
			words[3 * count] = dst ? u32_at(dst) : 0;
			words[3 * count + 1] = rtm->rtm_dst_len;
			// Type in the upper half, table in the low byte: an unreachable route (7) of table 100
			// gives 0x00070064.
			words[3 * count + 2] = u32(rtm->rtm_type) << 16 | rtm->rtm_table;
		}
		count++;
	}
	bool operator==(const route_list &o) const
	{
		// Compares order as well as content, and reads count entries, so it is meant for lists of
		// at most 512.
		return count == o.count && !memcmp(words, o.words, sizeof(u32) * 3 * count);
	}
};

// The table's routes through buffers of size bytes, resumed from the callback's arguments
// each time; remove(cb) may change the table between two buffers.
template <typename Between>
void
dump_in_pieces(fib_table *table, unsigned size, route_list *out, Between between)
	REQUIRES(rtnl_mutex)
{
	sk_buff *request = alloc_skb(NLMSG_HDRLEN, GFP_KERNEL);
	nlmsghdr request_header = {};
	// Holds the dump's position in args. It is zeroed once and kept across all passes; a fresh one
	// per buffer would start the dump over.
	netlink_callback cb = {};
	cb.skb = request;
	cb.nlh = &request_header;
	// The bound ends the loop if a buffer is too small for the dump to get any further.
	for (int pass = 0; pass < 1000; pass++) {
		sk_buff *skb = alloc_skb(size, GFP_KERNEL);
		const int got = fib_table_dump_routes(table, skb, &cb);
		for (u8 *p = skb->data; p < skb->tail;) {
			auto *h = reinterpret_cast<nlmsghdr *>(p);
			out->add(h);
			p += NLMSG_ALIGN(h->nlmsg_len);
		}
		kfree_skb(skb);
		// A negative result means the buffer filled up before the table ended; anything else ends
		// the dump. So between runs only between two buffers, not after the last.
		if (got >= 0)
			break;
		between(&cb);
	}
	kfree_skb(request);
}

} // namespace

KTEST(fib, dumps_resumed_through_small_buffers_give_every_route_once)
{
	netlink_client c;
	KTEST_ASSERT(c.sock != nullptr);
	// 230 routes in one table (several prefixes per leaf, several routes per prefix), 150
	// in another.
	for (u32 i = 0; i < 150; i++) {
		const u32 dst = DOC_NET + (i << 8);
		KTEST_EXPECT_EQ(add_route(c, RTN_UNREACHABLE, dst, 24, TABLE_A), 0);
		// Every third prefix also gets a /25 and every fifth a second /24, so table A holds 150 +
		// 50 + 30 = 230 routes. At i = 15 all three share one key.
		if (i % 3 == 0)
			KTEST_EXPECT_EQ(add_route(c, RTN_PROHIBIT, dst, 25, TABLE_A), 0);
		if (i % 5 == 0)
			KTEST_EXPECT_EQ(add_route(c, RTN_BLACKHOLE, dst, 24, TABLE_A,
						  NLM_F_CREATE | NLM_F_APPEND),
					0);
		KTEST_EXPECT_EQ(add_route(c, RTN_BLACKHOLE, dst, 24, TABLE_B), 0);
	}
	// Held over all the direct dumps and the removal, so the table changes only where the test
	// changes it. No request may go through the socket until it is released, since its handler
	// would wait for this lock.
	rtnl_lock();
	fib_table *a = fib_table_find(&init_net, TABLE_A);
	KTEST_EXPECT(a != nullptr);
	if (a) {
		auto *whole = static_cast<route_list *>(kzalloc(sizeof(route_list), GFP_KERNEL));
		auto *pieces = static_cast<route_list *>(kzalloc(sizeof(route_list), GFP_KERNEL));
		// The reference list: 65536 bytes leave about 284 for each of the 230 routes, so it should
		// need no resuming.
		dump_in_pieces(a, 65536, whole, [](netlink_callback *) {});
		KTEST_EXPECT_EQ(whole->count, 230);
		// Small enough to stop the dump many times, also between routes that share a key or a
		// prefix.
		const unsigned sizes[] = {100, 160, 333};
		for (unsigned size : sizes) {
			*pieces = {};
			dump_in_pieces(a, size, pieces, [](netlink_callback *) {});
			KTEST_EXPECT(*pieces == *whole);
		}
		// The leaf the dump stands on goes between two buffers: the dump goes on at the
		// right count of leaves, with nothing twice.
		*pieces = {};
		bool removed = false;
		dump_in_pieces(a, 160, pieces, [&](netlink_callback *cb) REQUIRES(rtnl_mutex) {
			if (removed)
				return;
			removed = true;
			// The key of the leaf the dump stopped on, in host order, hence the conversion below.
			const u32 key = u32(cb->args[2]);
			// Type 0 with scope nowhere matches any route of the prefix. The /24 loses one route,
			// and the /25 goes where there is one, so a second /24 route on the same key stays.
			route_config cfg = {};
			cfg.dst = cpu_to_be32(key);
			cfg.dst_len = 24;
			cfg.scope = RT_SCOPE_NOWHERE;
			cfg.net = &init_net;
			(void)fib_table_remove_route(a, &cfg);
			cfg.dst_len = 25;
			(void)fib_table_remove_route(a, &cfg);
		});
		KTEST_EXPECT(removed);
		int repeats = 0;
		// Looks at neighbours, where a route sent again on resuming would land. Real neighbours
		// differ in key, length or type, so equal ones mean a repeat.
		for (int i = 1; i < pieces->count && i < 512; i++)
			repeats += !memcmp(&pieces->words[3 * i], &pieces->words[3 * (i - 1)], 12);
		KTEST_EXPECT_EQ(repeats, 0);
		KTEST_EXPECT(pieces->count >= 227 && pieces->count <= 229);
		kfree(whole);
		kfree(pieces);
	}
	rtnl_unlock();

	// Through the socket: both tables, each route once, over more than one buffer.
	int in_a = 0, in_b = 0;
	// This dump covers every table, so routes are sorted by their table attribute and those of
	// other tables are passed over.
	const int buffers = c.dump(RTM_GETROUTE, AF_INET, [&](const nlmsghdr *h) {
		const u8 *t = attribute_of(h, sizeof(rtmsg), RTA_TABLE);
		in_a += t && u32_at(t) == TABLE_A;
		in_b += t && u32_at(t) == TABLE_B;
	});
	KTEST_EXPECT(buffers > 1);
	// The removal above took one or two of the 230 routes.
	KTEST_EXPECT(in_a >= 227 && in_a <= 229);
	KTEST_EXPECT_EQ(in_b, 150);

	rtnl_lock();
	const u32 ids[] = {TABLE_A, TABLE_B};
	for (u32 id : ids) {
		// Flushing removes whatever is left, whichever leaf the removal hit.
		if (fib_table *t = fib_table_find(&init_net, id))
			fib_table_flush_all(t);
	}
	rtnl_unlock();
}

namespace {

// /proc/<name> read n bytes at a time into out (NUL-terminated): the length read.
long
proc_read_in_chunks(const char *name, char *out, size_t size, size_t chunk)
{
	vfsmount *m = proc_test_mount();
	if (!m)
		return -ENODEV;
	file *f = file_open_root(m->root, m, name, O_RDONLY, 0);
	long total = IS_ERR(f) ? PTR_ERR(f) : 0;
	if (!IS_ERR(f)) {
		s64 pos = 0;
		for (;;) {
			// The smaller of chunk and the room left, with one byte kept for the NUL. Once the
			// buffer is full this is 0, which ends the loop.
			const size_t want = chunk < size - 1 - size_t(total) ? chunk
									   : size - 1 - size_t(total);
			const ssize_t got = vfs_read(
				f, user_ptr<char>(reinterpret_cast<uintptr_t>(out + total)), want, &pos);
			if (got <= 0 || !want)
				break;
			total += got;
		}
		// The open file pins the mount, so it is put before the unmount.
		fput(f);
	}
	kern_unmount(m);
	// After a failed open total is a negative errno and out becomes the empty string.
	out[total > 0 ? total : 0] = '\0';
	return total;
}

} // namespace

KTEST(fib, proc_net_route_reads_alike_in_one_byte_chunks)
{
	netlink_client c;
	KTEST_ASSERT(c.sock != nullptr);
	// 198.51.100.0/24 unreachable, and 40 more routes so that one read spans many lines.
	KTEST_EXPECT_EQ(add_route(c, RTN_UNREACHABLE, 0xc6336400, 24, RT_TABLE_MAIN), 0);
	for (u32 i = 1; i <= 40; i++)
		KTEST_EXPECT_EQ(add_route(c, RTN_PROHIBIT, 0xc6330000 + i, 32, RT_TABLE_MAIN), 0);
	// The request carries universe scope, too wide for a broadcast route, so it is refused and
	// adds no line to the file.
	KTEST_EXPECT_EQ(add_route(c, RTN_BROADCAST, 0xc63364ff, 32, RT_TABLE_MAIN), -EINVAL);

	constexpr size_t size = 16384;
	char *whole = static_cast<char *>(kmalloc(size, GFP_KERNEL));
	char *bytes = static_cast<char *>(kmalloc(size, GFP_KERNEL));
	const long n = proc_read_in_chunks("net/route", whole, size, size);
	// With one byte per read, nearly every call resumes in the middle of a line, where a wrong
	// offset would drop or repeat text.
	const long m = proc_read_in_chunks("net/route", bytes, size, 1);
	KTEST_EXPECT(n > 0);
	KTEST_EXPECT_EQ(n, m);
	KTEST_EXPECT(!strcmp(whole, bytes));
	// Every line, the header included, is padded with spaces to 127 characters plus a newline, so
	// line i starts at byte 128 * i.
	KTEST_EXPECT_EQ(n % 128, 0);
	const char header[] = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU"
			      "\tWindow\tIRTT";
	KTEST_EXPECT(!strncmp(whole, header, sizeof(header) - 1));
	KTEST_EXPECT(whole[sizeof(header) - 1] == ' ' && whole[126] == ' ' && whole[127] == '\n');
	const char line[] = "*\t006433C6\t00000000\t0201\t0\t0\t0\t00FFFFFF\t0\t0\t0 ";
	KTEST_EXPECT(strstr(whole, line) != nullptr);
	int lines = 0;
	for (long i = 127; i < n; i += 128)
		lines += whole[i] == '\n';
	KTEST_EXPECT_EQ(lines, int(n / 128));
	kfree(whole);
	kfree(bytes);

	KTEST_EXPECT_EQ(delete_route(c, 0xc6336400, 24, RT_TABLE_MAIN), 0);
	for (u32 i = 1; i <= 40; i++)
		KTEST_EXPECT_EQ(delete_route(c, 0xc6330000 + i, 32, RT_TABLE_MAIN), 0);
}

namespace {

struct rule_request {
	// Must not grow beyond the buffer of route_request, into which rule_send copies it whole.
	alignas(4) u8 buf[128] = {};
	int len = NLMSG_HDRLEN + int(sizeof(fib_rule_hdr));
	rule_request(u16 type, u32 pref, u32 table, u8 dst_len, u32 dst_host, u8 tos = 0)
	{
		auto *nlh = reinterpret_cast<nlmsghdr *>(buf);
		nlh->nlmsg_type = type;
		nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE;
		auto *frh = reinterpret_cast<fib_rule_hdr *>(buf + NLMSG_HDRLEN);
		frh->family = AF_INET;
		frh->action = FR_ACT_TO_TBL;
		frh->dst_len = dst_len;
		frh->tos = tos;
		put(FRA_PRIORITY, pref);
		put(FRA_TABLE, table);
		if (dst_len)
			put(FRA_DST, cpu_to_be32(dst_host));
	}
	void put(u16 type, u32 v)
	{
		// Every rule attribute used here is one word, 4 + 4 bytes, so len stays aligned without
		// rounding.
		const netlink_attr a = {8, type};
		memcpy(buf + len, &a, 4);
		memcpy(buf + len + 4, &v, 4);
		len += 8;
	}
};

int
rule_send(netlink_client &c, rule_request &r)
{
	// Just a carrier, because request() takes a route_request: its header is overwritten by the
	// rule message, and its length is replaced too.
	route_request shell(RTM_NEWROUTE, 0, 0, 0, 0, 0);
	memcpy(shell.buf, r.buf, sizeof(r.buf));
	shell.len = r.len;
	return c.request(shell);
}

int
route_table_of(u32 address, int *err)
{
	flow_key fl = {};
	fl.u.ip4.daddr = cpu_to_be32(address);
	fib_lookup_result res = {};
	rcu_read_lock();
	*err = fib_route_lookup(&init_net, &fl, &res);
	// The table is reached through a pointer that is valid under the RCU read lock, so its id is
	// read before unlocking, and only if the lookup succeeded.
	const int id = *err ? -1 : int(res.table->id);
	rcu_read_unlock();
	return id;
}

} // namespace

KTEST(fib, default_rules_are_listed_and_a_custom_rule_picks_its_table)
{
	netlink_client c;
	KTEST_ASSERT(c.sock != nullptr);
	u32 prefs[8], tables[8];
	int rules = 0;
	auto list = [&]() {
		// Starts over at each call, so the arrays and the count describe the latest dump.
		rules = 0;
		return c.dump(RTM_GETRULE, AF_INET, [&](const nlmsghdr *h) {
			const u8 *p = attribute_of(h, sizeof(fib_rule_hdr), FRA_PRIORITY);
			const u8 *t = attribute_of(h, sizeof(fib_rule_hdr), FRA_TABLE);
			if (rules < 8) {
				// A missing attribute is stored as 0, so a rule of preference 0 reads the same
				// whether or not its preference is sent.
				prefs[rules] = p ? u32_at(p) : 0;
				tables[rules] = t ? u32_at(t) : 0;
			}
			rules++;
		});
	};
	KTEST_EXPECT(list() > 0);
	KTEST_EXPECT_EQ(rules, 3);
	KTEST_EXPECT(prefs[0] == 0 && tables[0] == RT_TABLE_LOCAL);
	KTEST_EXPECT(prefs[1] == 32766 && tables[1] == RT_TABLE_MAIN);
	KTEST_EXPECT(prefs[2] == 32767 && tables[2] == RT_TABLE_DEFAULT);

	// A local route in table 100 answers only once a rule sends 203.0.113.0/24 there.
	KTEST_EXPECT_EQ(add_route(c, RTN_LOCAL, DOC_NET, 24, TABLE_A), 0);
	int err;
	// The route exists, but no default rule leads to table 100. This also relies on there being no
	// default route.
	KTEST_EXPECT_EQ(route_table_of(DOC_NET + 5, &err), -1);
	KTEST_EXPECT_EQ(err, -ENETUNREACH);
	// TOS bits outside 0x1e are refused.
	rule_request bad_tos(RTM_NEWRULE, 100, TABLE_A, 24, DOC_NET, 0x01);
	KTEST_EXPECT_EQ(rule_send(c, bad_tos), -EINVAL);
	rule_request rule(RTM_NEWRULE, 100, TABLE_A, 24, DOC_NET);
	KTEST_EXPECT_EQ(rule_send(c, rule), 0);
	KTEST_EXPECT(list() > 0);
	// Rules are listed by preference, so 100 comes second, between 0 and 32766.
	KTEST_EXPECT(rules == 4 && prefs[1] == 100 && tables[1] == TABLE_A);
	KTEST_EXPECT_EQ(route_table_of(DOC_NET + 5, &err), int(TABLE_A));
	KTEST_EXPECT_EQ(route_table_of(0xc6336401, &err), -1);	// outside the rule
	// Names the same preference, table and destination as the rule added, so that one is removed.
	// The route stays in table 100 but is no longer reached.
	rule_request gone(RTM_DELRULE, 100, TABLE_A, 24, DOC_NET);
	KTEST_EXPECT_EQ(rule_send(c, gone), 0);
	KTEST_EXPECT_EQ(route_table_of(DOC_NET + 5, &err), -1);

	// The FIB-lookup protocol searches the table it names, and says when there is none.
	netlink_client lookup(NETLINK_FIB_LOOKUP);
	KTEST_EXPECT(lookup.sock != nullptr);
	struct {
		nlmsghdr nlh;
		u32 address, mark;
		u8 tos, scope, table, table_found, prefix_len, nexthop, type, route_scope;
		int error;
	} q = {}, answer = {};
	// 16 + 8 + 8 + 4 bytes with no padding. Request and answer share this layout, so a shifted
	// field would be read as another one.
	static_assert(sizeof(q) == 36);
	const u8 lookup_tables[] = {u8(TABLE_A), 99};
	for (u8 table : lookup_tables) {
		q = {};
		q.address = cpu_to_be32(DOC_NET + 5);
		q.table = table;
		KTEST_EXPECT(lookup.send(&q, sizeof(q)));
		// Cleared so that values from the previous table cannot pass for this answer.
		answer = {};
		KTEST_EXPECT_EQ(lookup.receive(reinterpret_cast<u8 *>(&answer), sizeof(answer)),
				int(sizeof(answer)));
		if (table == TABLE_A) {
			KTEST_EXPECT_EQ(answer.error, 0);
			KTEST_EXPECT(answer.table_found == TABLE_A && answer.prefix_len == 24 &&
				     answer.type == RTN_LOCAL && answer.route_scope == RT_SCOPE_HOST);
		} else {
			KTEST_EXPECT_EQ(answer.error, -ENOENT);
		}
	}
	KTEST_EXPECT_EQ(delete_route(c, DOC_NET, 24, TABLE_A), 0);
}

namespace {

int
route_of(u32 address, fib_lookup_result *res)
{
	flow_key fl = {};
	fl.u.ip4.daddr = cpu_to_be32(address);
	*res = {};
	// The lock covers just the lookup. Callers use the pointers in res before they next change a
	// route or device.
	rcu_read_lock();
	const int err = fib_route_lookup(&init_net, &fl, res);
	rcu_read_unlock();
	return err;
}

} // namespace

KTEST(fib, nexthops_die_and_revive_with_their_device_and_share_by_weight)
{
	netlink_client c;
	net_device *dev = alloc_netdev(0, "kfib0", NET_NAME_UNKNOWN, ether_sink_test_setup);
	KTEST_ASSERT(c.sock && dev);
	// Takes RTNL itself, so it is called outside the lock, whereas dev_open needs the lock held.
	KTEST_EXPECT_EQ(register_netdev(dev), 0);
	rtnl_lock();
	KTEST_EXPECT_EQ(dev_open(dev), 0);
	rtnl_unlock();

	// 192.0.2.10/24 on kfib0.
	route_request addr(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, 0, 0, 0, 0);
	auto *ifa = reinterpret_cast<ifaddrmsg *>(addr.buf + NLMSG_HDRLEN);
	*ifa = {AF_INET, 24, 0, RT_SCOPE_UNIVERSE, u32(dev->ifindex)};
	// Sets len back from 28 to 24, because ifaddrmsg is 4 bytes shorter than rtmsg and the
	// attributes must follow it directly.
	addr.len = NLMSG_HDRLEN + int(sizeof(ifaddrmsg));
	addr.u32_attr(IFA_LOCAL, cpu_to_be32(0xc000020a));
	addr.u32_attr(IFA_ADDRESS, cpu_to_be32(0xc000020a));
	KTEST_EXPECT_EQ(c.request(addr), 0);
	KTEST_EXPECT_EQ(inet_addr_type(&init_net, cpu_to_be32(0xc000020a)), unsigned(RTN_LOCAL));

	// 198.51.100.0/24 over two gateways of weights 1 and 3.
	route_request mp(RTM_NEWROUTE, NLM_F_CREATE, RTN_UNICAST, 0xc6336400, 24, RT_TABLE_MAIN);
	alignas(4) u8 hops[2 * 16];
	for (int i = 0; i < 2; i++) {
		// The third field is the weight less one: 0 and 2 give weights 1 and 3. Each hop takes 16
		// bytes, 8 for this header and 8 for its gateway attribute.
		rtnexthop nh = {16, 0, u8(2 * i), dev->ifindex};
		const netlink_attr gw = {8, RTA_GATEWAY};
		const u32 gateway = cpu_to_be32(0xc0000201 + u32(i));
		memcpy(hops + 16 * i, &nh, 8);
		memcpy(hops + 16 * i + 8, &gw, 4);
		memcpy(hops + 16 * i + 12, &gateway, 4);
	}
	mp.raw(RTA_MULTIPATH, NLA_HDRLEN + sizeof(hops), hops, sizeof(hops));
	KTEST_EXPECT_EQ(c.request(mp), 0);
	fib_lookup_result res;
	KTEST_EXPECT_EQ(route_of(0xc6336405, &res), 0);
	if (res.fi && res.fi->nexthop_count == 2) {
		int picked[2] = {};
		// One refill grants 1 + 3 = 4 picks and is spent in full before the next, so eight picks
		// are exactly two refills: 2 and 6, whatever the tick counter draws.
		for (int i = 0; i < 8; i++) {
			fib_multipath_select(&res);
			picked[res.nexthop_index]++;
		}
		KTEST_EXPECT(picked[0] == 2 && picked[1] == 6);
	} else {
		KTEST_EXPECT(res.fi && res.fi->nexthop_count == 2);
	}

	// Down: the gatewayed route dies, the local address's route stays.
	rtnl_lock();
	dev_close(dev);
	rtnl_unlock();
	KTEST_EXPECT_EQ(route_of(0xc6336405, &res), -ENETUNREACH);
	KTEST_EXPECT_EQ(inet_addr_type(&init_net, cpu_to_be32(0xc000020a)), unsigned(RTN_LOCAL));
	// Up again: the dead nexthops of the device come back; the purged route does not.
	rtnl_lock();
	KTEST_EXPECT_EQ(dev_open(dev), 0);
	rtnl_unlock();
	KTEST_EXPECT_EQ(route_of(0xc0000277, &res), 0);
	KTEST_EXPECT(res.fi && res.fi->nexthops[res.nexthop_index].dev == dev);
	KTEST_EXPECT_EQ(route_of(0xc6336405, &res), -ENETUNREACH);

	// Unregistering takes the local route as well.
	unregister_netdev(dev);
	free_netdev(dev);
	// With its local route gone the address counts as any other, and unicast is the answer for an
	// address no local route claims.
	KTEST_EXPECT_EQ(inet_addr_type(&init_net, cpu_to_be32(0xc000020a)), unsigned(RTN_UNICAST));
	KTEST_EXPECT_EQ(route_of(0xc0000277, &res), -ENETUNREACH);
}

} // namespace kernel

namespace kernel {

// The default search order answers as the three default rules would: the first table with
// a route for the address gives its answer, a route-type error included, and a route of
// the default table behind it is not reached. Checked on the front end's own search (no
// custom rules) and on the rule walk.
KTEST(fib, a_route_type_error_in_main_is_the_answer_on_both_lookup_paths)
{
	netlink_client c;
	KTEST_ASSERT(c.sock != nullptr);
	// Behind main: a local route of the default table for the whole /24.
	KTEST_EXPECT_EQ(add_route(c, RTN_LOCAL, DOC_NET, 24, RT_TABLE_DEFAULT), 0);
	struct {
		u8 type;
		int error;
	} const rows[] = {
		{RTN_UNREACHABLE, -EHOSTUNREACH},
		{RTN_PROHIBIT, -EACCES},
		{RTN_BLACKHOLE, -EINVAL},
	};
	fib_netns *fn = fib_net(&init_net);
	rtnl_lock();
	// Saved because the loop sets the flag by hand; it is put back at the end for whatever runs
	// next in init_net.
	const bool had_custom_rules = fn->has_custom_rules;
	rtnl_unlock();
	fib_lookup_result res;
	for (const auto &row : rows) {
		KTEST_EXPECT_EQ(add_route(c, row.type, DOC_NET, 25, RT_TABLE_MAIN), 0);
		for (int custom = 0; custom < 2; custom++) {
			rtnl_lock();
			// Picks the path: 0 for the front end's own search, 1 for the rule walk. No rule is
			// added, so both paths have the same tables to search.
			fn->has_custom_rules = custom != 0;
			rtnl_unlock();
			KTEST_EXPECT_EQ(route_of(DOC_NET + 5, &res), row.error);
			// Outside the /25 the default table's route answers.
			KTEST_EXPECT_EQ(route_of(DOC_NET + 200, &res), 0);
			KTEST_EXPECT(res.table && res.table->id == RT_TABLE_DEFAULT &&
				     res.type == RTN_LOCAL);
		}
		// Must go before the next row, whose add does not ask to replace and would get -EEXIST.
		KTEST_EXPECT_EQ(delete_route(c, DOC_NET, 25, RT_TABLE_MAIN), 0);
	}
	rtnl_lock();
	fn->has_custom_rules = had_custom_rules;
	rtnl_unlock();
	// With main's /25 gone the same address reaches the default table, so it was the error route
	// that hid it.
	KTEST_EXPECT_EQ(route_of(DOC_NET + 5, &res), 0);
	KTEST_EXPECT_EQ(delete_route(c, DOC_NET, 24, RT_TABLE_DEFAULT), 0);
	KTEST_EXPECT_EQ(route_of(DOC_NET + 5, &res), -ENETUNREACH);
}

} // namespace kernel
