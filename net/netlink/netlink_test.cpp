// Generic netlink and dumps from inside: family ids and group ids as registration hands
// them out, dump parts sized by the reader's largest receive, a second dump refused while
// one runs, the interrupted-dump flag when the data change, the controller's dump of many
// families across parts, and a reported notification reaching the requester once. The
// reader is a netlink socket of the kernel's own, driven through kernel_sendmsg and
// kernel_recvmsg.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/net/netlink/genetlink.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/socket.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <ktest/net_test_device.h>

#include "netlink_internal.h"

namespace kernel {

namespace {

socket *
kt_nl_open(int protocol)
{
	socket *sock = nullptr;
	if (sock_create_kern(AF_NETLINK, SOCK_RAW, protocol, &sock))
		return nullptr;
	return sock;
}

int
kt_nl_send_to(socket *sock, u32 portid, const void *buf, size_t len)
{
	sockaddr_nl to = {};
	to.nl_family = AF_NETLINK;
	to.nl_pid = portid;
	msghdr msg = {};
	msg.msg_name = &to;
	msg.msg_namelen = sizeof to;
	kvec vec = {const_cast<void *>(buf), len};
	return kernel_sendmsg(sock, &msg, &vec, 1, len);
}

// To the protocol's kernel socket.
int
kt_nl_send(socket *sock, const void *buf, size_t len)
{
	return kt_nl_send_to(sock, 0, buf, len);
}

// The result; *flags the message flags the receive reported.
int
kt_nl_recv(socket *sock, void *buf, size_t len, int flags, unsigned *msg_flags = nullptr)
{
	msghdr msg = {};
	kvec vec = {buf, len};
	int got = kernel_recvmsg(sock, &msg, &vec, 1, len, flags | MSG_DONTWAIT);
	if (msg_flags)
		*msg_flags = msg.msg_flags;
	return got;
}

struct kt_request {
	nlmsghdr nlh;
	genlmsghdr genl;
};

void
kt_dump_request(kt_request *r, u16 family, u8 cmd, u32 seq)
{
	r->nlh = {sizeof(kt_request), family, NLM_F_REQUEST | NLM_F_DUMP, seq, 0};
	r->genl = {cmd, 1, 0};
}

// Calls see(header) for every message of a received buffer.
template <typename F>
void
kt_each_message(u8 *buf, int len, F see)
{
	auto *h = reinterpret_cast<nlmsghdr *>(buf);
	while (nlmsg_ok(h, len)) {
		see(h);
		h = nlmsg_next(h, &len);
	}
}

// A family whose dump writes kt_dump_total messages of 200 bytes, one position per message.
int kt_dump_total;
u32 kt_generation;
bool kt_change_at_end;	// the data change after the last message
genl_family kt_family;

int
kt_dumpit(sk_buff *skb, netlink_callback *cb)
{
	cb->seq = kt_generation + (kt_change_at_end && cb->args[0] >= kt_dump_total);
	while (cb->args[0] < kt_dump_total) {
		void *hdr = genlmsg_put(skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq,
					&kt_family, NLM_F_MULTI, 1);
		if (!hdr)
			break;
		u8 filler[192] = {};
		if (nla_put(skb, 1, sizeof filler - 4, filler)) {
			genlmsg_cancel(skb, hdr);
			break;
		}
		nl_dump_check_consistent(cb, reinterpret_cast<nlmsghdr *>(
			static_cast<u8 *>(hdr) - GENL_HDRLEN - NLMSG_HDRLEN));
		(void)genlmsg_end(skb, hdr);
		cb->args[0]++;
	}
	return static_cast<int>(skb->len);
}

const genl_ops kt_ops[] = {
	{nullptr, nullptr, kt_dumpit, nullptr, 1, 0, 0},
};

const genl_multicast_group kt_groups[] = {{"one"}, {"two"}, {"three"}};

void
kt_family_init(genl_family *f, const char *name, unsigned groups)
{
	*f = {};
	strlcpy(f->name, name, sizeof f->name);
	f->version = 1;
	f->ops = kt_ops;
	f->n_ops = 1;
	f->mcgrps = kt_groups;
	f->n_mcgrps = groups;
}

} // namespace

KTEST(netlink, generic_ids_and_groups_are_handed_out_in_order)
{
	static genl_family a, b, twin, bad;
	static genl_multicast_group many[20];
	for (unsigned i = 0; i < 20; i++)
		snprintf(many[i].name, sizeof many[i].name, "g%u", i);
	// Ids go on from the last one start-up handed out (19, to "tcp_metrics").
	kt_family_init(&a, "kt_a", 3);
	KTEST_EXPECT_EQ(genl_register_family(&a), 0);
	KTEST_EXPECT_EQ(a.id, 20u);
	KTEST_EXPECT_EQ(a.mcgrp_offset, 2u);
	kt_family_init(&b, "kt_b", 0);
	b.mcgrps = many;
	b.n_mcgrps = 20;
	KTEST_EXPECT_EQ(genl_register_family(&b), 0);
	KTEST_EXPECT_EQ(b.id, 21u);
	KTEST_EXPECT_EQ(b.mcgrp_offset, 19u);
	KTEST_EXPECT_EQ(nl_table[NETLINK_GENERIC].groups, 64u);

	kt_family_init(&twin, "nlctrl", 0);
	KTEST_EXPECT_EQ(genl_register_family(&twin), -EEXIST);
	kt_family_init(&bad, "kt_bad", 0);
	bad.id = 5;
	KTEST_EXPECT_EQ(genl_register_family(&bad), -EINVAL);

	KTEST_EXPECT_EQ(genl_unregister_family(&a), 0);
	KTEST_EXPECT_EQ(genl_unregister_family(&b), 0);
	KTEST_EXPECT_EQ(genl_unregister_family(&a), -ENOENT);
}

KTEST(netlink, dump_parts_follow_the_largest_receive)
{
	kt_family_init(&kt_family, "kt_dump", 0);
	KTEST_EXPECT_EQ(genl_register_family(&kt_family), 0);
	kt_dump_total = 300;
	kt_generation = 1;
	kt_change_at_end = false;
	socket *sock = kt_nl_open(NETLINK_GENERIC);
	KTEST_ASSERT(sock);
	auto *buf = static_cast<u8 *>(kmalloc(32768, GFP_KERNEL));
	kt_request r;
	kt_dump_request(&r, static_cast<u16>(kt_family.id), 1, 41);
	KTEST_EXPECT_EQ(kt_nl_send(sock, &r, sizeof r), static_cast<int>(sizeof r));

	// A reader with 1 KB: parts of the page-sized minimum, each truncated.
	unsigned flags = 0;
	int first = kt_nl_recv(sock, buf, 1024, MSG_TRUNC, &flags);
	KTEST_EXPECT(first > 3904 - 200 && first <= 3904);
	KTEST_EXPECT(flags & MSG_TRUNC);
	int second = kt_nl_recv(sock, buf, 1024, MSG_TRUNC);
	KTEST_EXPECT(second > 3904 - 200 && second <= 3904);

	// A second dump while this one runs is refused with an error message.
	kt_dump_request(&r, static_cast<u16>(kt_family.id), 1, 42);
	KTEST_EXPECT_EQ(kt_nl_send(sock, &r, sizeof r), static_cast<int>(sizeof r));

	// The data change: later messages and the done message carry the flag.
	kt_generation = 2;
	// A 32 KB reader: the part after this receive is sized 16384.
	(void)kt_nl_recv(sock, buf, 32768, 0);
	int big = 0, messages = 0, busy = 0, interrupted = 0, done = 0;
	bool done_interrupted = false;
	auto drain = [&] {
		for (int part = 0; part < 64; part++) {
			int got = kt_nl_recv(sock, buf, 32768, 0);
			if (got <= 0)
				break;
			if (got > 3904)
				big++;
			kt_each_message(buf, got, [&](nlmsghdr *h) {
				if (h->nlmsg_type == NLMSG_ERROR) {
					auto *e = static_cast<nlmsgerr *>(nlmsg_data(h));
					busy += e->error == -EBUSY && h->nlmsg_seq == 42;
				} else if (h->nlmsg_type == NLMSG_DONE) {
					done++;
					done_interrupted = h->nlmsg_flags & NLM_F_DUMP_INTR;
				} else {
					messages++;
					interrupted += (h->nlmsg_flags & NLM_F_DUMP_INTR) != 0;
				}
			});
		}
	};
	drain();
	KTEST_EXPECT(big >= 1);
	KTEST_EXPECT_EQ(busy, 1);
	KTEST_EXPECT_EQ(done, 1);
	KTEST_EXPECT(interrupted >= 1);
	KTEST_EXPECT(messages > 0);
	// Checked per message, the change is reported there and not again on the done message.
	KTEST_EXPECT(!done_interrupted);

	// A change after the last message is reported on the done message.
	kt_change_at_end = true;
	kt_dump_request(&r, static_cast<u16>(kt_family.id), 1, 44);
	KTEST_EXPECT_EQ(kt_nl_send(sock, &r, sizeof r), static_cast<int>(sizeof r));
	done = interrupted = 0;
	drain();
	KTEST_EXPECT_EQ(done, 1);
	KTEST_EXPECT(done_interrupted);
	KTEST_EXPECT_EQ(interrupted, 0);
	sock_release(sock);
	kfree(buf);
	KTEST_EXPECT_EQ(genl_unregister_family(&kt_family), 0);
}

KTEST(netlink, controller_dump_lists_each_family_once)
{
	constexpr int count = 40;
	auto *families = static_cast<genl_family *>(kzalloc(sizeof(genl_family) * count,
							    GFP_KERNEL));
	for (int i = 0; i < count; i++) {
		char name[GENL_NAMSIZ];
		snprintf(name, sizeof name, "kt_many_%02d", i);
		kt_family_init(&families[i], name, 0);
		KTEST_EXPECT_EQ(genl_register_family(&families[i]), 0);
	}
	socket *sock = kt_nl_open(NETLINK_GENERIC);
	auto *buf = static_cast<u8 *>(kmalloc(4096, GFP_KERNEL));
	kt_request r;
	kt_dump_request(&r, GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 43);
	(void)kt_nl_send(sock, &r, sizeof r);
	int seen[count] = {};
	int parts = 0, nlctrl = 0, done = 0;
	for (int part = 0; part < 64; part++) {
		// Peeking with a tiny buffer first, so the reader never asks for big parts.
		char tiny[8];
		if (kt_nl_recv(sock, tiny, sizeof tiny, MSG_PEEK) <= 0)
			break;
		int got = kt_nl_recv(sock, buf, 4096, 0);
		parts++;
		kt_each_message(buf, got, [&](nlmsghdr *h) {
			if (h->nlmsg_type == NLMSG_DONE) {
				done++;
				return;
			}
			netlink_attr *tb[CTRL_ATTR_MAX + 1];
			if (nlmsg_parse(h, GENL_HDRLEN, tb, CTRL_ATTR_MAX, nullptr) ||
			    !tb[CTRL_ATTR_FAMILY_NAME])
				return;
			auto *name = static_cast<const char *>(nla_data(tb[CTRL_ATTR_FAMILY_NAME]));
			int n;
			if (!strcmp(name, "nlctrl"))
				nlctrl++;
			else if (!strncmp(name, "kt_many_", 8) && (n = (name[8] - '0') * 10 +
								       (name[9] - '0')) < count)
				seen[n]++;
		});
	}
	int once = 0;
	for (int s : seen)
		once += s == 1;
	KTEST_EXPECT(parts >= 2);
	KTEST_EXPECT_EQ(once, count);
	KTEST_EXPECT_EQ(nlctrl, 1);
	KTEST_EXPECT_EQ(done, 1);
	sock_release(sock);
	kfree(buf);
	for (int i = 0; i < count; i++)
		KTEST_EXPECT_EQ(genl_unregister_family(&families[i]), 0);
	kfree(families);
}

KTEST(netlink, reported_notification_reaches_the_requester_once)
{
	kt_family_init(&kt_family, "kt_notify", 1);
	KTEST_EXPECT_EQ(genl_register_family(&kt_family), 0);
	socket *requester = kt_nl_open(NETLINK_GENERIC);
	socket *member = kt_nl_open(NETLINK_GENERIC);
	u32 group = kt_family.mcgrp_offset;
	sockaddr_nl a = {};
	a.nl_family = AF_NETLINK;
	socket *both[] = {requester, member};
	for (socket *s : both) {
		KTEST_EXPECT_EQ(kernel_bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
		// The join option's bookkeeping.
		KTEST_EXPECT_EQ(netlink_realloc_groups(s->sk), 0);
		unsigned long flags = netlink_table_lock();
		netlink_sock *nlk = nlk_sk(s->sk);
		nlk->groups[(group - 1) / 32] |= 1u << ((group - 1) % 32);
		netlink_update_subscriptions_locked(s->sk, nlk->subscriptions + 1);
		netlink_update_listeners_locked(s->sk);
		netlink_table_unlock(flags);
	}
	KTEST_EXPECT(netlink_has_listeners(genl_sock_get(), group));
	sk_buff *skb = nlmsg_new(0, GFP_KERNEL);
	(void)nlmsg_put(skb, 0, 0, NLMSG_NOOP, 0, 0);
	u32 portid = nlk_sk(requester->sk)->portid;
	KTEST_EXPECT_EQ(nlmsg_notify(genl_sock_get(), skb, portid, group, 1, GFP_KERNEL), 0);
	u8 buf[64];
	KTEST_EXPECT_EQ(kt_nl_recv(requester, buf, sizeof buf, 0), 16);
	KTEST_EXPECT_EQ(kt_nl_recv(requester, buf, sizeof buf, 0), -EAGAIN);
	KTEST_EXPECT_EQ(kt_nl_recv(member, buf, sizeof buf, 0), 16);
	KTEST_EXPECT_EQ(kt_nl_recv(member, buf, sizeof buf, 0), -EAGAIN);

	// Removing the family takes its group from every member.
	KTEST_EXPECT_EQ(genl_unregister_family(&kt_family), 0);
	KTEST_EXPECT(!netlink_has_listeners(genl_sock_get(), group));
	sock_release(requester);
	sock_release(member);
}

KTEST(netlink, broadcast_results_follow_the_members)
{
	kt_family_init(&kt_family, "kt_bcast", 1);
	KTEST_EXPECT_EQ(genl_register_family(&kt_family), 0);
	u32 group = kt_family.mcgrp_offset;
	sock *ksk = genl_sock_get();
	auto noop = [] {
		sk_buff *skb = nlmsg_new(0, GFP_KERNEL);
		(void)nlmsg_put(skb, 0, 0, NLMSG_NOOP, 0, 0);
		return skb;
	};
	KTEST_EXPECT_EQ(netlink_broadcast(ksk, noop(), 0, group, GFP_KERNEL), -ESRCH);

	socket *member = kt_nl_open(NETLINK_GENERIC);
	sock_assume_unshared(member->sk);
	sockaddr_nl a = {};
	a.nl_family = AF_NETLINK;
	KTEST_EXPECT_EQ(kernel_bind(member, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
	KTEST_EXPECT_EQ(netlink_realloc_groups(member->sk), 0);
	unsigned long flags = netlink_table_lock();
	netlink_sock *nlk = nlk_sk(member->sk);
	nlk->groups[(group - 1) / 32] |= 1u << ((group - 1) % 32);
	netlink_update_subscriptions_locked(member->sk, 1);
	netlink_update_listeners_locked(member->sk);
	netlink_table_unlock(flags);

	// A full member without broadcast errors: nobody received it.
	member->sk->rcvbuf = 1;
	KTEST_EXPECT_EQ(netlink_broadcast(ksk, noop(), 0, group, GFP_KERNEL), 0);
	KTEST_EXPECT_EQ(netlink_broadcast(ksk, noop(), 0, group, GFP_KERNEL), -ESRCH);
	// With them, the sender learns of the loss.
	nlk->flags |= NETLINK_F_BROADCAST_SEND_ERROR;
	KTEST_EXPECT_EQ(netlink_broadcast(ksk, noop(), 0, group, GFP_KERNEL), -ENOBUFS);
	u8 buf[64];
	KTEST_EXPECT_EQ(kt_nl_recv(member, buf, sizeof buf, 0), -ENOBUFS);
	KTEST_EXPECT_EQ(kt_nl_recv(member, buf, sizeof buf, 0), 16);
	KTEST_EXPECT_EQ(kt_nl_recv(member, buf, sizeof buf, 0), -EAGAIN);
	KTEST_EXPECT_EQ(atomic_read(&member->sk->drops), 2);
	// The error broadcast skips members that turned overrun errors off.
	nlk->flags |= NETLINK_F_RECV_NO_ENOBUFS;
	KTEST_EXPECT_EQ(netlink_set_err(ksk, 0, group, -ENOBUFS), 1);
	KTEST_EXPECT_EQ(netlink_set_err(ksk, 0, group, -EIO), 0);
	KTEST_EXPECT_EQ(kt_nl_recv(member, buf, sizeof buf, 0), -EIO);

	sock_release(member);
	KTEST_EXPECT_EQ(genl_unregister_family(&kt_family), 0);
}

namespace {

// A monitor device whose driver records the copies it is given.
struct kt_tap_copy {
	u16 protocol;		// host order
	u8 packet_type;
	bool network_at_data;
	bool vmalloc;
	u32 len;
	u16 nlmsg_type;
};
kt_tap_copy kt_copies[8];
int kt_copy_count;

int
kt_tap_xmit(sk_buff *skb, net_device *)
{
	if (kt_copy_count < int(sizeof kt_copies / sizeof kt_copies[0])) {
		kt_tap_copy &c = kt_copies[kt_copy_count];
		c.protocol = be16_to_cpu(skb->protocol);
		c.packet_type = static_cast<u8>(skb->packet_type);
		c.network_at_data = skb->head + skb->l3_off == skb->data;
		c.vmalloc = reinterpret_cast<uintptr_t>(skb->head) >= VMALLOC_START;
		c.len = skb->len;
		c.nlmsg_type = reinterpret_cast<const nlmsghdr *>(skb->data)->nlmsg_type;
	}
	kt_copy_count++;
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations kt_tap_ops = {.start_xmit = kt_tap_xmit};

socket *
kt_nl_bound(int protocol)
{
	socket *sock = kt_nl_open(protocol);
	sockaddr_nl a = {};
	a.nl_family = AF_NETLINK;
	if (sock && kernel_bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a)) {
		sock_release(sock);
		return nullptr;
	}
	return sock;
}

u32
kt_portid(socket *sock)
{
	return nlk_sk(sock->sk)->portid;
}

unsigned long
kt_vmalloc_used()
{
	unsigned long used, largest;
	vmalloc_usage_summary(&used, &largest);
	return used;
}

} // namespace

KTEST(netlink, taps_get_a_copy_of_each_message_of_the_common_protocols)
{
	net_device *mon = alloc_netdev(0, "ktmon", NET_NAME_UNKNOWN,
				       plain_test_link_setup<&kt_tap_ops>);
	KTEST_ASSERT(mon);
	test_device_start(mon);
	netlink_tap tap = {mon, nullptr, {}};
	KTEST_EXPECT_EQ(netlink_add_tap(&tap), -EINVAL);
	mon->type = ARPHRD_NETLINK;
	KTEST_EXPECT_EQ(netlink_add_tap(&tap), 0);
	kt_copy_count = 0;

	// User to user on a tapped protocol, then on the event protocol, which is not tapped.
	socket *a = kt_nl_bound(NETLINK_USERSOCK);
	socket *b = kt_nl_bound(NETLINK_USERSOCK);
	socket *ea = kt_nl_bound(NETLINK_KOBJECT_UEVENT);
	socket *eb = kt_nl_bound(NETLINK_KOBJECT_UEVENT);
	KTEST_ASSERT(a && b && ea && eb);
	nlmsghdr msg = {sizeof(nlmsghdr), 0x123, 0, 1, 0};
	KTEST_EXPECT_EQ(kt_nl_send_to(a, kt_portid(b), &msg, sizeof msg), 16);
	KTEST_EXPECT_EQ(kt_nl_send_to(ea, kt_portid(eb), &msg, sizeof msg), 16);
	KTEST_EXPECT_EQ(kt_copy_count, 1);

	// A request to the kernel and the kernel's error answer.
	socket *g = kt_nl_bound(NETLINK_GENERIC);
	nlmsghdr req = {sizeof(nlmsghdr) + 4, 0x7ff, NLM_F_REQUEST, 2, 0};
	u8 buf[64] = {};
	memcpy(buf, &req, sizeof req);
	KTEST_EXPECT_EQ(kt_nl_send(g, buf, req.nlmsg_len), 20);
	KTEST_EXPECT_EQ(kt_copy_count, 3);

	// A large message is copied out of its vmalloc area.
	constexpr size_t big = 8192;
	auto *large = static_cast<u8 *>(kzalloc(big, GFP_KERNEL));
	reinterpret_cast<nlmsghdr *>(large)->nlmsg_type = 0x124;
	KTEST_EXPECT_EQ(kt_nl_send_to(a, kt_portid(b), large, big), int(big));
	KTEST_EXPECT_EQ(kt_copy_count, 4);

	struct {
		u16 protocol;
		u8 packet_type;
		u16 nlmsg_type;
		u32 len;
	} const want[] = {
		{NETLINK_USERSOCK, PACKET_USER, 0x123, 16},
		{NETLINK_GENERIC, PACKET_USER, 0x7ff, 20},
		{NETLINK_GENERIC, PACKET_KERNEL, NLMSG_ERROR, 40},	// the error echoes the request
		{NETLINK_USERSOCK, PACKET_USER, 0x124, big},
	};
	for (unsigned i = 0; i < sizeof want / sizeof want[0]; i++) {
		const kt_tap_copy &c = kt_copies[i];
		KTEST_EXPECT_EQ(c.protocol, want[i].protocol);
		KTEST_EXPECT_EQ(c.packet_type, want[i].packet_type);
		KTEST_EXPECT_EQ(c.nlmsg_type, want[i].nlmsg_type);
		KTEST_EXPECT_EQ(c.len, want[i].len);
		KTEST_EXPECT(c.network_at_data && !c.vmalloc);
	}

	// Removed, the tap sees nothing more; removing it twice is refused.
	KTEST_EXPECT_EQ(netlink_remove_tap(&tap), 0);
	KTEST_EXPECT_EQ(kt_nl_send_to(a, kt_portid(b), &msg, sizeof msg), 16);
	KTEST_EXPECT_EQ(kt_copy_count, 4);
	socket *all[] = {a, b, ea, eb, g};
	for (socket *s : all)
		sock_release(s);
	kfree(large);
	test_device_stop_free(mon);
}

KTEST(netlink, large_sends_round_trip_and_give_their_memory_back)
{
	socket *a = kt_nl_bound(NETLINK_USERSOCK);
	socket *b = kt_nl_bound(NETLINK_USERSOCK);
	KTEST_ASSERT(a && b);
	constexpr size_t big = 65536;
	auto *out = static_cast<u8 *>(vmalloc(big));
	auto *in = static_cast<u8 *>(vmalloc(big + 1));
	for (size_t i = 0; i < big; i++)
		out[i] = static_cast<u8>(i * 7 + (i >> 8));
	const unsigned long vmalloc_before = kt_vmalloc_used();
	const skb_usage skbs_before = skb_usage_now();

	const size_t lengths[] = {NLMSG_GOODSIZE, NLMSG_GOODSIZE + 1, big};
	for (size_t len : lengths) {
		KTEST_EXPECT_EQ(kt_nl_send_to(a, kt_portid(b), out, len), int(len));
		// Only the messages above one page's worth sit in vmalloc memory.
		KTEST_EXPECT_EQ(kt_vmalloc_used() > vmalloc_before, len > NLMSG_GOODSIZE);
		KTEST_EXPECT(atomic_read(&b->sk->rmem_alloc) > int(len));
		memset(in, 0, big + 1);
		KTEST_EXPECT_EQ(kt_nl_recv(b, in, big + 1, 0), int(len));
		KTEST_EXPECT(!memcmp(in, out, len));
		KTEST_EXPECT_EQ(atomic_read(&b->sk->rmem_alloc), 0);
		KTEST_EXPECT_EQ(kt_vmalloc_used(), vmalloc_before);
	}

	// Refused by a missing port, the large buffer is freed as well.
	KTEST_EXPECT_EQ(kt_nl_send_to(a, 4711, out, big), -ECONNREFUSED);
	KTEST_EXPECT_EQ(kt_vmalloc_used(), vmalloc_before);
	const skb_usage skbs_after = skb_usage_now();
	KTEST_EXPECT_EQ(skbs_after.heads, skbs_before.heads);
	KTEST_EXPECT_EQ(skbs_after.areas, skbs_before.areas);
	sock_release(a);
	sock_release(b);
	vfree(out);
	vfree(in);
}

} // namespace kernel
