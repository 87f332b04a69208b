// Disciplines from a driver's side: a test device whose driver records the packets it gets
// (or refuses them while told to be busy) carries fq_codel, pfifo and mq. Packets are
// 64-byte IPv4 frames; a packet's mark is its sequence number. Every case frees what it
// made.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/sched/pkt_sched.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/time/delay.h>
#include <lib/netlink.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <ktest/net_test_device.h>
#include <uapi/net/if_ether.h>

namespace kernel {

namespace {

struct sink_state {
	unsigned sent;
	u32 first_mark;
	bool busy;
};
sink_state sink;

int
sink_xmit(sk_buff *skb, net_device *)
{
	if (sink.busy)
		return NETDEV_TX_BUSY;
	if (sink.sent++ == 0)
		sink.first_mark = skb->mark;
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations sink_ops = {.start_xmit = sink_xmit};

net_device *
sink_device(unsigned queues)
{
	sink = {};
	net_device *dev = alloc_netdev_mqs(0, "ktsch", NET_NAME_UNKNOWN, plain_test_link_setup<&sink_ops>, queues, 1);
	if (dev)
		dev_sched_setup(dev);
	return dev;
}

void
sink_device_free(net_device *dev)
{
	rtnl_lock();
	dev_sched_shutdown(dev);
	rtnl_unlock();
	free_netdev(dev);
}

u16
ip_checksum(const u8 *h)
{
	u32 sum = 0;
	for (int i = 0; i < 20; i += 2)
		sum += u32(h[i] << 8 | h[i + 1]);
	while (sum >> 16)
		sum = (sum & 0xFFFF) + (sum >> 16);
	return u16(~sum);
}

// A 64-byte frame: 14 bytes of link header, then an IPv4/UDP header with the given ECN.
sk_buff *
frame(u32 mark, u32 priority, u8 ecn = 0)
{
	sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	if (!skb)
		return nullptr;
	u8 *p = skb_put(skb, 64);
	memset(p, 0, 64);
	u8 *ip = p + 14;
	ip[0] = 0x45;
	ip[1] = ecn;
	ip[3] = 50;
	ip[8] = 64;
	ip[9] = 17;
	ip[12] = 192, ip[13] = 0, ip[14] = 2, ip[15] = 1;
	ip[16] = 192, ip[17] = 0, ip[18] = 2, ip[19] = u8(2 + mark % 7);
	const u16 check = ip_checksum(ip);
	ip[10] = u8(check >> 8);
	ip[11] = u8(check);
	put_be16(ETH_P_IP, p + 12);
	skb->protocol = cpu_to_be16(ETH_P_IP);
	skb->l3_off = u16(ip - skb->head);
	skb->mark = mark;
	skb->priority = priority;
	qdisc_skb_cb_of(skb)->pkt_len = skb->len;
	return skb;
}

// A UDP packet from port sport; tagged, its IPv4 header follows a VLAN tag in the data, as a
// VLAN device without tag offload sends it.
sk_buff *
udp_frame(u16 sport, bool tagged)
{
	sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	if (!skb)
		return nullptr;
	u8 *p = skb_put(skb, 68);
	memset(p, 0, 68);
	u8 *ip = p + ETH_HLEN;
	if (tagged) {
		put_be16(ETH_P_8021Q, p + 12);
		put_be16(7, p + 14);
		put_be16(ETH_P_IP, p + 16);
		ip += 4;
	} else {
		put_be16(ETH_P_IP, p + 12);
	}
	ip[0] = 0x45;
	ip[9] = 17;
	ip[12] = 192, ip[14] = 2, ip[15] = 1;
	ip[16] = 192, ip[18] = 2, ip[19] = 2;
	put_be16(sport, ip + 20);
	put_be16(53, ip + 22);
	skb->protocol = cpu_to_be16(tagged ? ETH_P_8021Q : ETH_P_IP);
	skb->l3_off = ETH_HLEN;
	qdisc_skb_cb_of(skb)->pkt_len = skb->len;
	return skb;
}

// Options as a nested TCA_OPTIONS attribute of u32 values.
struct options {
	alignas(4) u8 buf[128];
	int len = NLA_HDRLEN;

	void
	add(u16 type, u32 value)
	{
		auto *a = reinterpret_cast<netlink_attr *>(buf + len);
		a->nla_len = NLA_HDRLEN + 4;
		a->nla_type = type;
		memcpy(buf + len + NLA_HDRLEN, &value, 4);
		len += NLA_HDRLEN + 4;
	}

	netlink_attr *
	attr()
	{
		auto *a = reinterpret_cast<netlink_attr *>(buf);
		a->nla_len = u16(len);
		a->nla_type = TCA_OPTIONS;
		return a;
	}
};

qdisc *
fq_codel_on(net_device *dev, netlink_attr *opt = nullptr)
{
	qdisc *q = qdisc_alloc(netdev_get_tx_queue(dev, 0), &fq_codel_qdisc_ops);
	if (IS_ERR(q))
		return nullptr;
	q->handle = 0x10000;
	q->parent = TC_H_ROOT;
	if (fq_codel_qdisc_ops.init(q, opt)) {
		qdisc_destroy(q);
		return nullptr;
	}
	return q;
}

u32
dumped(const sk_buff *skb, u16 type)
{
	const auto *nest = reinterpret_cast<const netlink_attr *>(skb->data);
	const netlink_attr *a;
	int rem;
	nla_for_each_attr(a, static_cast<const netlink_attr *>(nla_data(nest)), nla_len(nest), rem) {
		if (nla_type(a) == type) {
			u32 v;
			memcpy(&v, nla_data(a), 4);
			return v;
		}
	}
	return 0xFFFFFFFF;
}

} // namespace

KTEST(sch_fq_codel, defaults_as_dumped_and_options_checked)
{
	net_device *dev = sink_device(1);
	KTEST_EXPECT(dev);
	qdisc *q = fq_codel_on(dev);
	KTEST_EXPECT(q);
	sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	KTEST_EXPECT(fq_codel_qdisc_ops.dump(q, skb) > 0);
	KTEST_EXPECT_EQ(dumped(skb, TCA_FQ_CODEL_LIMIT), 1024u);
	KTEST_EXPECT_EQ(dumped(skb, TCA_FQ_CODEL_FLOWS), 128u);
	KTEST_EXPECT_EQ(dumped(skb, TCA_FQ_CODEL_TARGET), 4999u);
	KTEST_EXPECT_EQ(dumped(skb, TCA_FQ_CODEL_INTERVAL), 99999u);
	KTEST_EXPECT_EQ(dumped(skb, TCA_FQ_CODEL_QUANTUM), 1514u);
	KTEST_EXPECT_EQ(dumped(skb, TCA_FQ_CODEL_ECN), 1u);
	KTEST_EXPECT(q->flags & TCQ_F_CAN_BYPASS);
	kfree_skb(skb);

	options quantum;
	quantum.add(TCA_FQ_CODEL_QUANTUM, 100);
	KTEST_EXPECT_EQ(fq_codel_qdisc_ops.change(q, quantum.attr()), 0);
	skb = alloc_skb(256, GFP_KERNEL);
	KTEST_EXPECT(fq_codel_qdisc_ops.dump(q, skb) > 0);
	KTEST_EXPECT_EQ(dumped(skb, TCA_FQ_CODEL_QUANTUM), 256u);
	kfree_skb(skb);
	// Flows cannot change once the table exists.
	options flows;
	flows.add(TCA_FQ_CODEL_FLOWS, 64);
	KTEST_EXPECT_EQ(fq_codel_qdisc_ops.change(q, flows.attr()), -EINVAL);
	qdisc_destroy(q);

	static const struct {
		u32 flows;
		bool ok;
	} table[] = {{0, false}, {1, true}, {65536, true}, {65537, false}};
	for (const auto &c : table) {
		options o;
		o.add(TCA_FQ_CODEL_FLOWS, c.flows);
		qdisc *made = fq_codel_on(dev, o.attr());
		KTEST_EXPECT_EQ(made != nullptr, c.ok);
		if (made)
			qdisc_destroy(made);
	}
	sink_device_free(dev);
}

KTEST(sch_fq_codel, overlimit_drops_from_the_fattest_flow)
{
	net_device *dev = sink_device(1);
	qdisc *q = fq_codel_on(dev);
	KTEST_EXPECT(q);
	for (u32 i = 0; i < 1024; i++)
		KTEST_EXPECT_EQ(q->enqueue(frame(i, 0x10001), q), NET_XMIT_SUCCESS);
	// The 1025th packet of flow 1 costs that flow its head: congestion notified.
	KTEST_EXPECT_EQ(q->enqueue(frame(1024, 0x10001), q), NET_XMIT_CN);
	KTEST_EXPECT_EQ(qdisc_qlen(q), 1024u);
	// Another flow's overflow is taken from the fattest (flow 1), and is not its loss.
	KTEST_EXPECT_EQ(q->enqueue(frame(2000, 0x10002), q), NET_XMIT_SUCCESS);
	KTEST_EXPECT_EQ(qdisc_qlen(q), 1024u);
	KTEST_EXPECT_EQ(q->qstats.drops, 2u);
	// Flow 1 lost its two oldest packets: the first one out is packet 2.
	sk_buff *skb = q->dequeue(q);
	KTEST_EXPECT(skb && skb->mark == 2);
	kfree_skb(skb);
	qdisc_destroy(q);
	sink_device_free(dev);
}

KTEST(sch_fq_codel, flows_follow_the_dissected_five_tuple)
{
	net_device *dev = sink_device(1);
	options o;
	o.add(TCA_FQ_CODEL_LIMIT, 4);
	o.add(TCA_FQ_CODEL_FLOWS, 16384);	// a chance collision of two flows is unlikely
	qdisc *q = fq_codel_on(dev, o.attr());
	KTEST_EXPECT(q);
	if (!q)
		return sink_device_free(dev);
	for (int i = 0; i < 4; i++)
		KTEST_EXPECT_EQ(q->enqueue(udp_frame(1000, false), q), NET_XMIT_SUCCESS);
	// Behind a VLAN tag it is the same flow: over the limit, it costs that flow its head.
	KTEST_EXPECT_EQ(q->enqueue(udp_frame(1000, true), q), NET_XMIT_CN);
	// Another port is another flow: the drop from the full one is not its loss.
	KTEST_EXPECT_EQ(q->enqueue(udp_frame(1001, false), q), NET_XMIT_SUCCESS);
	KTEST_EXPECT_EQ(q->qstats.drops, 2u);
	qdisc_destroy(q);
	sink_device_free(dev);
}

KTEST(sch_fq_codel, ect0_over_target_becomes_ce_with_a_valid_checksum)
{
	net_device *dev = sink_device(1);
	options o;
	o.add(TCA_FQ_CODEL_TARGET, 1);
	o.add(TCA_FQ_CODEL_INTERVAL, 1);
	qdisc *q = fq_codel_on(dev, o.attr());
	KTEST_EXPECT(q);
	for (u32 i = 0; i < 8; i++)
		KTEST_EXPECT_EQ(q->enqueue(frame(i, 0x10001, i < 4 ? 2 : 0), q), NET_XMIT_SUCCESS);
	unsigned marked = 0, delivered = 0;
	bool checksums_valid = true;
	while (sk_buff *skb = q->dequeue(q)) {
		const u8 *ip = skb->head + skb->l3_off;
		delivered++;
		if ((ip[1] & 3) == 3)
			marked++;
		checksums_valid &= ip_checksum(ip) == 0;
		kfree_skb(skb);
		__udelay(20);
	}
	KTEST_EXPECT(marked >= 1);
	KTEST_EXPECT(checksums_valid);
	// Marks keep ECT packets; only not-ECT ones may be dropped.
	KTEST_EXPECT_EQ(delivered + q->qstats.drops, 8u);
	KTEST_EXPECT(delivered >= 4);
	qdisc_destroy(q);
	sink_device_free(dev);
}

KTEST(sch_run, quota_of_64_and_the_requeued_packet_first)
{
	net_device *dev = sink_device(1);
	netdev_tx_queue *txq = netdev_get_tx_queue(dev, 0);
	qdisc *q = qdisc_create_dflt(txq, &pfifo_qdisc_ops, TC_H_ROOT);
	KTEST_EXPECT(q);
	txq->qdisc = q;
	for (u32 i = 0; i < 100; i++)
		KTEST_EXPECT_EQ(q->enqueue(frame(i, 0), q), NET_XMIT_SUCCESS);
	// A run also ends early when the task should give way: give way first.
	(void)_cond_resched();
	qdisc_run(q);
	KTEST_EXPECT_EQ(sink.sent, 64u);
	KTEST_EXPECT_EQ(qdisc_qlen(q), 36u);

	// A busy driver: the packet is kept, counted and sent first next time.
	sink = {.busy = true};
	qdisc_run(q);
	KTEST_EXPECT_EQ(q->qstats.requeues, 1u);
	KTEST_EXPECT_EQ(qdisc_qlen(q), 36u);
	KTEST_EXPECT(q->gso_skb && q->gso_skb->mark == 64);
	sink.busy = false;
	(void)_cond_resched();
	qdisc_run(q);
	KTEST_EXPECT_EQ(sink.first_mark, 64u);
	KTEST_EXPECT_EQ(sink.sent, 36u);
	KTEST_EXPECT_EQ(qdisc_qlen(q), 0u);
	txq->qdisc = &noop_qdisc;
	qdisc_destroy(q);
	sink_device_free(dev);
}

KTEST(sch_fifo, limits_head_drop_and_options)
{
	net_device *dev = sink_device(1);
	netdev_tx_queue *txq = netdev_get_tx_queue(dev, 0);
	static const struct {
		qdisc_ops *ops;
		u32 limit;		// from the option
		int last;		// result for the third packet
		bool bypass;		// a bfifo needs room for one whole frame
	} table[] = {
		{&pfifo_qdisc_ops, 2, NET_XMIT_DROP, true},
		{&pfifo_qdisc_ops, 0, NET_XMIT_DROP, false},
		{&bfifo_qdisc_ops, 128, NET_XMIT_DROP, false},
		{&pfifo_head_drop_qdisc_ops, 2, NET_XMIT_CN, true},
	};
	for (const auto &c : table) {
		qdisc *q = qdisc_alloc(txq, c.ops);
		q->parent = TC_H_ROOT;
		alignas(4) u8 buf[8];
		auto *a = reinterpret_cast<netlink_attr *>(buf);
		a->nla_len = 8;
		a->nla_type = TCA_OPTIONS;
		memcpy(buf + 4, &c.limit, 4);
		KTEST_EXPECT_EQ(c.ops->init(q, a), 0);
		KTEST_EXPECT_EQ(bool(q->flags & TCQ_F_CAN_BYPASS), c.bypass);
		int last = 0;
		for (u32 i = 0; i < 3; i++)
			last = q->enqueue(frame(i, 0), q);
		KTEST_EXPECT_EQ(last, c.last);
		KTEST_EXPECT_EQ(q->qstats.drops, c.limit ? 1u : 3u);
		sk_buff *skb = q->dequeue(q);
		const bool head_drop = c.ops == &pfifo_head_drop_qdisc_ops;
		if (c.limit)
			KTEST_EXPECT(skb && skb->mark == (head_drop ? 1u : 0u));
		kfree_skb(skb);
		// A 3-byte option is refused.
		a->nla_len = 7;
		KTEST_EXPECT_EQ(c.ops->change(q, a), -EINVAL);
		qdisc_destroy(q);
	}
	// Defaults follow the queue length; fifo_set_limit leaves other kinds alone.
	dev->tx_queue_len = 0;
	qdisc *p = qdisc_create_dflt(txq, &pfifo_qdisc_ops, TC_H_ROOT);
	qdisc *b = qdisc_create_dflt(txq, &bfifo_qdisc_ops, TC_H_ROOT);
	qdisc *f = qdisc_create_dflt(txq, &fq_codel_qdisc_ops, TC_H_ROOT);
	KTEST_EXPECT_EQ(p->limit, 1u);
	KTEST_EXPECT_EQ(b->limit, 1514u);
	KTEST_EXPECT(b->flags & TCQ_F_CAN_BYPASS);
	KTEST_EXPECT_EQ(fifo_set_limit(p, 7), 0);
	KTEST_EXPECT_EQ(p->limit, 7u);
	KTEST_EXPECT_EQ(fifo_set_limit(f, 7), 0);
	KTEST_EXPECT_EQ(f->limit, 1024u);
	qdisc_destroy(p);
	qdisc_destroy(b);
	qdisc_destroy(f);
	sink_device_free(dev);
}

KTEST(sch_activate, defaults_per_device_shape)
{
	static const struct {
		unsigned queues;
		unsigned long tx_queue_len;
		const char *root;
		const char *child;
	} table[] = {
		{1, 1000, "fq_codel", "fq_codel"},
		{4, 1000, "mq", "fq_codel"},
		{1, 0, "noqueue", "noqueue"},
	};
	for (const auto &c : table) {
		net_device *dev = sink_device(c.queues);
		dev->tx_queue_len = c.tx_queue_len;
		rtnl_lock();
		dev_activate(dev);
		KTEST_EXPECT_STREQ(dev->qdisc->ops->id, c.root);
		for (unsigned i = 0; i < c.queues; i++) {
			netdev_tx_queue *txq = netdev_get_tx_queue(dev, i);
			KTEST_EXPECT_STREQ(txq->qdisc->ops->id, c.child);
			KTEST_EXPECT(txq->qdisc == txq->qdisc_sleeping);
			if (txq->qdisc != &noqueue_qdisc)
				KTEST_EXPECT(txq->qdisc->flags & TCQ_F_ONETXQUEUE);
		}
		if (c.queues > 1) {
			KTEST_EXPECT(dev->qdisc->flags & TCQ_F_MQROOT);
			qdisc *child = netdev_get_tx_queue(dev, 2)->qdisc_sleeping;
			KTEST_EXPECT_EQ(child->parent, 3u);
			KTEST_EXPECT(qdisc_class_leaf(dev->qdisc, 3) == child);
		}
		dev_deactivate(dev);
		KTEST_EXPECT(netdev_get_tx_queue(dev, 0)->qdisc == &noop_qdisc);
		KTEST_EXPECT_STREQ(netdev_get_tx_queue(dev, 0)->qdisc_sleeping->ops->id, c.child);
		rtnl_unlock();
		sink_device_free(dev);
	}
}

KTEST(sch_api, registry_refuses_repeats_and_incomplete_kinds)
{
	KTEST_EXPECT_EQ(register_qdisc(&fq_codel_qdisc_ops), -EEXIST);
	KTEST_EXPECT_EQ(register_qdisc(&blackhole_qdisc_ops), -EEXIST);
	static qdisc_ops dequeue_without_peek = {.id = "kt_nopeek", .dequeue = noop_dequeue};
	KTEST_EXPECT_EQ(register_qdisc(&dequeue_without_peek), -EINVAL);
	static qdisc_ops peek_only = {.id = "kt_peek", .peek = noop_dequeue};
	KTEST_EXPECT_EQ(register_qdisc(&peek_only), 0);
	KTEST_EXPECT(peek_only.dequeue == noop_dequeue && peek_only.enqueue == noop_enqueue);
	KTEST_EXPECT_EQ(unregister_qdisc(&peek_only), 0);
	KTEST_EXPECT_EQ(unregister_qdisc(&peek_only), -ENOENT);
	char name[16];
	qdisc_get_default_name(name, sizeof(name));
	KTEST_EXPECT_STREQ(name, "fq_codel");
}

KTEST(sch_tables, rate_and_size_tables_and_the_class_hash)
{
	// Rate tables: the link layer is detected from entries 0 and 5 below 100 Mbit/s.
	alignas(4) static u8 rtab[NLA_HDRLEN + TC_RTAB_SIZE];
	auto *tab = reinterpret_cast<netlink_attr *>(rtab);
	tab->nla_len = sizeof(rtab);
	tab->nla_type = 1;
	u32 *entries = reinterpret_cast<u32 *>(rtab + NLA_HDRLEN);
	entries[0] = entries[5] = 77;
	static const struct {
		u32 rate;
		u8 linklayer;
	} rates[] = {{12500000, TC_LINKLAYER_ATM}, {12500001, TC_LINKLAYER_ETHERNET}};
	for (const auto &c : rates) {
		tc_ratespec r = {.cell_log = 3, .linklayer = 0, .mpu = 0, .rate = c.rate};
		tc_ratespec again = r;
		qdisc_rate_table *t = qdisc_get_rtab(&r, tab);
		KTEST_EXPECT(t);
		KTEST_EXPECT_EQ(r.linklayer, c.linklayer);
		KTEST_EXPECT(qdisc_get_rtab(&again, tab) == t);	// shared
		qdisc_put_rtab(t);
		qdisc_put_rtab(t);
	}
	tc_ratespec zero_rate = {.cell_log = 3};
	KTEST_EXPECT(qdisc_get_rtab(&zero_rate, tab) == nullptr);

	// Size tables: entries {10, 20}, cell log 0: a 5-byte packet is 20 * 2 + 20.
	struct [[gnu::packed]] stab_attr {
		netlink_attr nest;
		netlink_attr base_hdr;
		tc_sizespec base;
		netlink_attr data_hdr;
		u16 data[2];
	};
	alignas(4) stab_attr a = {
		.nest = {sizeof(stab_attr), TCA_STAB},
		.base_hdr = {NLA_HDRLEN + sizeof(tc_sizespec), TCA_STAB_BASE},
		.base = {.tsize = 2},
		.data_hdr = {NLA_HDRLEN + 4, TCA_STAB_DATA},
		.data = {10, 20},
	};
	qdisc_size_table *stab = tc_size_table_get(&a.nest);
	KTEST_EXPECT(!IS_ERR(stab));
	sk_buff *skb = alloc_skb(1600, GFP_KERNEL);
	skb_put(skb, 5);
	__qdisc_calculate_pkt_len(skb, stab);
	KTEST_EXPECT_EQ(qdisc_pkt_len(skb), 60u);
	qdisc_put_stab(stab);
	a.data_hdr.nla_len = NLA_HDRLEN + 2;	// fewer sizes than the table says
	KTEST_EXPECT_EQ(PTR_ERR(tc_size_table_get(&a.nest)), long(-EINVAL));
	a.base.tsize = 0;
	stab = tc_size_table_get(&a.nest);
	skb_put(skb, 1495);
	__qdisc_calculate_pkt_len(skb, stab);
	KTEST_EXPECT_EQ(qdisc_pkt_len(skb), 1500u);
	qdisc_put_stab(stab);
	kfree_skb(skb);

	// The class hash doubles when its fourth class arrives in four buckets.
	qdisc_class_hash h;
	KTEST_EXPECT_EQ(qdisc_class_hash_init(&h), 0);
	qdisc_class_key keys[4];
	for (u32 i = 0; i < 4; i++) {
		keys[i].classid = 0x10001 + i;
		qdisc_class_hash_insert(&h, &keys[i]);
		qdisc_class_hash_grow(nullptr, &h);
		KTEST_EXPECT_EQ(h.hashsize, i < 3 ? 4u : 8u);
	}
	for (u32 i = 0; i < 4; i++)
		KTEST_EXPECT(qdisc_class_find(&h, 0x10001 + i) == &keys[i]);
	for (auto &k : keys)
		qdisc_class_hash_remove(&h, &k);
	qdisc_class_hash_destroy(&h);
}

} // namespace kernel
