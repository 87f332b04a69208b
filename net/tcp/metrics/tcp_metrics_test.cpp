// The metrics cache on connection records of its own: zeroed tcp_connections on a route
// whose metrics the case sets, saving and applying through the real table of the initial
// namespace (destinations from 198.51.100.0/24, removed again after each case), and a
// private table for the dump's resumption through buffers that hold one or two entries.
#include <kernel/ktest.h>
#include <ktest/cred_scope_test.h>
#include <uapi/capability.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/netlink/genetlink.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timekeeping.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>
#include <uapi/net/tcp.h>
#include <uapi/netlink/tcp_metrics.h>

#include "tcp_metrics_internal.h"
#include "tcp_metrics.h"

namespace kernel {

namespace {

u32
test_addr(u8 last)
{
	return cpu_to_be32(0xc6336400u | last);		// 198.51.100.last
}

// A route with metrics of its own, and connections on it.
class metrics_fixture {
public:
	explicit metrics_fixture(u8 peer) : peer_(peer)
	{
		route.metrics = reinterpret_cast<uintptr_t>(route_metrics);
	}
	~metrics_fixture()
	{
		for (tcp_connection *tp : conns_)
			kfree(tp);
		forget_destination(test_addr(peer_));
	}
	metrics_fixture(const metrics_fixture &) = delete;
	metrics_fixture &operator=(const metrics_fixture &) = delete;

	void set_route_metric(unsigned metric, u32 value) { route_metrics[metric - 1] = value; }

	// A connection from 192.0.2.2 (or source) to the fixture's peer, in the state the
	// arguments give; null when no memory.
	tcp_connection *conn(u32 srtt, u32 rtt_dev, u32 cwnd, u32 ssthresh, u8 source = 2)
	{
		if (count_ == 8)
			return nullptr;
		auto *tp = static_cast<tcp_connection *>(kzalloc(sizeof(tcp_connection),
								 GFP_KERNEL));
		if (!tp)
			return nullptr;
		conns_[count_++] = tp;
		sock *sk = tcp_to_sk(tp);
		sk->common.family = AF_INET;
		sk->common.daddr = test_addr(peer_);
		inet_sk(sk)->source_addr = cpu_to_be32(0xc0000200u | source);
		sk->dst_cache = &route;
		tp->srtt = srtt;
		tp->rtt_dev = rtt_dev;
		tp->cwnd = cwnd;
		tp->ssthresh = ssthresh;
		tp->cwnd_cap = 0xffffffff;
		tp->reorder_degree = 3;
		inet_csk(sk)->rto = TCP_TIMEOUT_INIT;
		return tp;
	}

	const tcp_metrics_entry *entry(u8 source = 2) const
	{
		tcp_metrics_addr s = {}, d = {};
		s.family = d.family = AF_INET;
		s.words[0] = cpu_to_be32(0xc0000200u | source);
		d.words[0] = test_addr(peer_);
		return tcp_metrics_find(tcp_metrics_table_of(&init_net), &s, &d);
	}

	// The entries of the destination's chain that belong to the destination.
	unsigned chain_entries() const
	{
		tcp_metrics_addr d = {};
		d.family = AF_INET;
		d.words[0] = test_addr(peer_);
		unsigned n = 0;
		for (tcp_metrics_entry *tm = *tcp_metrics_bucket(tcp_metrics_table_of(&init_net), &d);
		     tm; tm = tm->next)
			n += tcp_metrics_addr_equal(&tm->dst_addr, &d);
		return n;
	}

	dst route = {};
	u32 route_metrics[RTAX_MAX] = {};

private:
	static void forget_destination(u32 daddr)
	{
		tcp_metrics_addr d = {};
		d.family = AF_INET;
		d.words[0] = daddr;
		(void)tcp_metrics_remove(tcp_metrics_table_of(&init_net), &d, nullptr);
	}

	u8 peer_;
	tcp_connection *conns_[8] = {};
	int count_ = 0;
};

sock *
sk_of(tcp_connection *tp)
{
	return tcp_to_sk(tp);
}

} // namespace

// Each row saves one finished connection into the entry the rows before it left.
KTEST(tcp_metrics, saving_folds_each_connection_into_the_entry)
{
	metrics_fixture f(1);
	struct row {
		const char *what;
		u32 srtt, rtt_dev, cwnd, ssthresh;
		u8 cong_state, rto_shift, reordering;
		u32 rtt, rttvar, want_ssthresh, want_cwnd, want_reordering;
	} rows[] = {
		// A new entry takes the first RTT whole; slow start keeps no threshold.
		{"first", 8000, 1000, 20, TCP_INFINITE_SSTHRESH, TCP_CA_OPEN, 0, 3,
		 8000, 4000, 0, 20, 0},
		// A smaller RTT moves the kept one down by an eighth of the difference; the
		// variation, larger than half the change, decays by a quarter towards it.
		{"smaller rtt", 4000, 500, 10, TCP_INFINITE_SSTHRESH, TCP_CA_OPEN, 0, 3,
		 7500, 3500, 0, 20, 0},
		// A larger one replaces it; half the change is the new variation.
		{"larger rtt", 16000, 500, 10, TCP_INFINITE_SSTHRESH, TCP_CA_OPEN, 0, 3,
		 16000, 4250, 0, 20, 0},
		// Congestion avoidance: the threshold is half the window at least, the window
		// averaged in.
		{"avoidance", 16000, 500, 30, 12, TCP_CA_OPEN, 0, 3, 16000, 3313, 15, 25, 0},
		// Below the threshold: the window moves towards it; a new reordering degree
		// is kept.
		{"recovery", 16000, 500, 8, 20, TCP_CA_RECOVERY, 0, 7, 16000, 2610, 20, 22, 7},
		// Slow start with a threshold kept: it rises to half the window.
		{"slow start", 16000, 500, 60, TCP_INFINITE_SSTHRESH, TCP_CA_OPEN, 0, 3,
		 16000, 2083, 30, 60, 7},
		// A timed-out connection forgets the RTT and nothing else.
		{"backed off", 1000, 500, 2, 2, TCP_CA_LOSS, 1, 3, 0, 2083, 30, 60, 7},
		// No RTT measured: the same.
		{"no rtt", 0, 0, 2, 2, TCP_CA_OPEN, 0, 3, 0, 2083, 30, 60, 7},
	};
	for (const row &r : rows) {
		tcp_connection *tp = f.conn(r.srtt, r.rtt_dev, r.cwnd, r.ssthresh);
		if (!tp)
			break;
		inet_csk(sk_of(tp))->cong_state = r.cong_state & 0x7f;
		inet_csk(sk_of(tp))->rto_shift = r.rto_shift;
		tp->reorder_degree = r.reordering;
		tcp_metrics_save(sk_of(tp));
		const tcp_metrics_entry *tm = f.entry();
		if (!tm) {
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: no entry", r.what);
			break;
		}
		const u32 *v = tm->values;
		if (v[TCP_METRIC_INDEX_RTT] != r.rtt || v[TCP_METRIC_INDEX_RTTVAR] != r.rttvar ||
		    v[TCP_METRIC_INDEX_SSTHRESH] != r.want_ssthresh ||
		    v[TCP_METRIC_INDEX_CWND] != r.want_cwnd ||
		    v[TCP_METRIC_INDEX_REORDERING] != r.want_reordering)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "%s: kept rtt %u var %u ssthresh %u cwnd %u reordering %u", r.what,
				   v[0], v[1], v[2], v[3], v[4]);
	}
	KTEST_EXPECT_EQ(f.chain_entries(), 1u);
}

// tcp_no_metrics_save keeps closing connections out; a locked window is the route's for
// good: saving leaves it and new connections are capped by it.
KTEST(tcp_metrics, settings_and_locked_metrics_are_respected)
{
	metrics_fixture f(2);
	init_net.ipv4.sysctl_tcp_nometrics_save = 1;
	tcp_metrics_save(sk_of(f.conn(8000, 1000, 20, TCP_INFINITE_SSTHRESH)));
	init_net.ipv4.sysctl_tcp_nometrics_save = 0;
	KTEST_EXPECT(!f.entry());

	f.set_route_metric(RTAX_LOCK, 1u << RTAX_CWND);
	f.set_route_metric(RTAX_CWND, 7);
	f.set_route_metric(RTAX_SSTHRESH, 16);
	tcp_metrics_save(sk_of(f.conn(8000, 1000, 40, 12)));
	const tcp_metrics_entry *tm = f.entry();
	KTEST_EXPECT(tm && tm->values[TCP_METRIC_INDEX_CWND] == 7);
	KTEST_EXPECT(tm && tm->values[TCP_METRIC_INDEX_SSTHRESH] == 20);
	tcp_connection *next = f.conn(8000, 1000, 10, TCP_INFINITE_SSTHRESH);
	tcp_metrics_apply(sk_of(next));
	KTEST_EXPECT_EQ(next->cwnd_cap, 7u);
	KTEST_EXPECT_EQ(next->ssthresh, 7u);
	KTEST_EXPECT_EQ(next->cwnd, 7u);
}

// What a new connection starts from: the first RTO from a kept RTT larger than the
// handshake's, the 3 s fall-back without any RTT, one segment after two lost SYNs.
KTEST(tcp_metrics, new_connections_start_from_the_entry)
{
	metrics_fixture f(3);
	// 100 ms kept (800000 in srtt units), reordering 9 and threshold 24.
	f.set_route_metric(RTAX_RTT, 800);
	f.set_route_metric(RTAX_REORDERING, 9);
	f.set_route_metric(RTAX_SSTHRESH, 24);
	struct row {
		const char *what;
		u32 srtt, total_rexmits;
		u32 rto, cwnd, rtt_dev;
	} rows[] = {
		// 10 jiffies kept: 10 + max(20, 20).
		{"short handshake", 8000, 0, 30, 10, 0},
		// The handshake measured more: the RTO stays.
		{"long handshake", 900000, 0, TCP_TIMEOUT_INIT, 10, 0},
		{"two lost SYNs", 900000, 2, TCP_TIMEOUT_INIT, 1, 0},
	};
	for (const row &r : rows) {
		tcp_connection *tp = f.conn(r.srtt, 0, 2, 3);
		if (!tp)
			break;
		tp->total_rexmits = r.total_rexmits;
		tcp_metrics_apply(sk_of(tp));
		if (inet_csk(sk_of(tp))->rto != r.rto || tp->cwnd != r.cwnd ||
		    tp->ssthresh != 24 || tp->reorder_degree != 9)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "%s: rto %u cwnd %u ssthresh %u reordering %u", r.what,
				   inet_csk(sk_of(tp))->rto, tp->cwnd, tp->ssthresh,
				   tp->reorder_degree);
	}
	// Nothing kept and nothing measured (RFC 6298 5.7); a zero threshold is unbounded.
	metrics_fixture bare(4);
	tcp_connection *tp = bare.conn(0, 0, 2, 3);
	if (!tp)
		return;
	tcp_metrics_apply(sk_of(tp));
	KTEST_EXPECT_EQ(inet_csk(sk_of(tp))->rto, 300u);
	KTEST_EXPECT_EQ(tp->rtt_dev, 3000000u);
	KTEST_EXPECT_EQ(tp->ssthresh, TCP_INFINITE_SSTHRESH);
}

// An entry is seeded from the route again once it is more than an hour old, keeping its
// Fast Open part; the SYN-loss count wraps at 10 bits.
KTEST(tcp_metrics, an_hour_old_entry_is_seeded_again)
{
	metrics_fixture f(5);
	f.set_route_metric(RTAX_CWND, 4);
	tcp_connection *tp = f.conn(8000, 1000, 20, TCP_INFINITE_SSTHRESH);
	if (!tp)
		return;
	tcp_metrics_save(sk_of(tp));
	tcp_fastopen_metrics_write(sk_of(tp), 1400, nullptr, false);
	auto *tm = const_cast<tcp_metrics_entry *>(f.entry());
	if (!tm) {
		ktest_fail(ktest_self, __FILE__, __LINE__, "no entry");
		return;
	}
	struct row {
		u32 age;
		u32 rtt, cwnd;
	} rows[] = {{TCP_METRICS_TIMEOUT, 8000, 20}, {TCP_METRICS_TIMEOUT + 1, 0, 4}};
	for (const row &r : rows) {
		tm->last_update = u32(jiffies) - r.age;
		u16 mss = 0;
		tcp_fastopen_cookie cookie = {-1, {}};
		int losses = -1;
		unsigned long last_loss = 1;
		tcp_fastopen_metrics_read(sk_of(tp), &mss, &cookie, &losses, &last_loss);
		if (tm->values[TCP_METRIC_INDEX_RTT] != r.rtt ||
		    tm->values[TCP_METRIC_INDEX_CWND] != r.cwnd || mss != 1400 || losses != 0 ||
		    last_loss != 0 || cookie.len != 0)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "age %u: rtt %u cwnd %u, fast open mss %u losses %d cookie %d",
				   r.age, tm->values[0], tm->values[3], mss, losses, cookie.len);
	}
	tm->fo_syn_losses = 1023;
	tcp_fastopen_metrics_write(sk_of(tp), 0, nullptr, true);
	KTEST_EXPECT_EQ(unsigned(tm->fo_syn_losses), 0u);
	KTEST_EXPECT_EQ(unsigned(tm->fo_mss), 1400u);
}

// Six entries in a chain and a miss: the oldest is reused in place, nothing is allocated.
KTEST(tcp_metrics, a_full_chain_recycles_its_oldest_entry)
{
	// Below 512 MB of memory the table has 8192 chains.
	KTEST_EXPECT_EQ(tcp_metrics_table_of(&init_net)->metrics_bucket_log, 13u);
	metrics_fixture f(6);
	for (u8 source = 10; source < 16; source++) {
		tcp_connection *tp = f.conn(8000, 1000, 10, TCP_INFINITE_SSTHRESH, source);
		if (!tp)
			return;
		tcp_metrics_save(sk_of(tp));
		// The first source saved is the oldest.
		if (auto *tm = const_cast<tcp_metrics_entry *>(f.entry(source)))
			tm->last_update = u32(jiffies) - 1000u + source;
	}
	KTEST_EXPECT_EQ(f.chain_entries(), 6u);
	const tcp_metrics_entry *oldest = f.entry(10);
	tcp_connection *tp = f.conn(16000, 1000, 30, TCP_INFINITE_SSTHRESH, 20);
	if (!tp)
		return;
	tcp_metrics_save(sk_of(tp));
	KTEST_EXPECT_EQ(f.chain_entries(), 6u);
	KTEST_EXPECT(!f.entry(10));
	KTEST_EXPECT(f.entry(20) == oldest);
	KTEST_EXPECT(oldest && oldest->values[TCP_METRIC_INDEX_RTT] == 16000);
	KTEST_EXPECT(f.entry(11));
}

// The peer's last timestamp outlives its connection: kept unless a newer fresh one is kept,
// handed to a connect while at most 60 s old, and judged against a new SYN's.
KTEST(tcp_metrics, kept_timestamps_are_reused_only_while_fresh)
{
	metrics_fixture f(9);
	tcp_connection *tp = f.conn(8000, 1000, 10, TCP_INFINITE_SSTHRESH);
	if (!tp)
		return;
	// Times are seconds-clock differences: early after boot they wrap below 0.
	const long now = long(get_seconds());
	tp->peer_opts.ts_echo = 5000;
	tp->peer_opts.ts_seen_at = now - 5;
	KTEST_EXPECT(tcp_metrics_store_ts(sk_of(tp)));
	auto *tm = const_cast<tcp_metrics_entry *>(f.entry());
	if (!tm)
		return;
	KTEST_EXPECT_EQ(tm->peer_ts, 5000u);
	// An older timestamp seen later does not replace a fresh newer one.
	tp->peer_opts.ts_echo = 4000;
	KTEST_EXPECT(tcp_metrics_store_ts(sk_of(tp)));
	KTEST_EXPECT_EQ(tm->peer_ts, 5000u);

	struct row {
		u32 age;
		bool reused;
	} rows[] = {{60, true}, {61, false}};
	for (const row &r : rows) {
		tm->peer_ts_time = u32(now) - r.age;
		tcp_connection *next = f.conn(0, 0, 10, TCP_INFINITE_SSTHRESH);
		if (!next)
			return;
		tcp_fetch_timewait_stamp(sk_of(next), &f.route);
		if ((next->peer_opts.ts_echo == 5000) != r.reused)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%u s old: echo %u", r.age,
				   next->peer_opts.ts_echo);
	}

	// A SYN whose timestamp trails the kept one by more than 1, or that has none, is not
	// proven while the kept one is under 60 s old.
	tm->peer_ts_time = u32(now) - 10;
	request_sock req = {};
	req.common.rcv_saddr = inet_sk(sk_of(tp))->source_addr;
	req.common.daddr = test_addr(9);
	req.ts_recent = 4999;
	KTEST_EXPECT(tcp_peer_is_proven(&req, &f.route, true, true));
	req.ts_recent = 4998;
	KTEST_EXPECT(!tcp_peer_is_proven(&req, &f.route, true, true));
	KTEST_EXPECT(!tcp_peer_is_proven(&req, &f.route, true, false));
	tm->peer_ts_time = u32(now) - 60;
	KTEST_EXPECT(tcp_peer_is_proven(&req, &f.route, true, false));
	// Without the check: seen before with an RTT and a timestamp.
	KTEST_EXPECT(!tcp_peer_is_proven(&req, &f.route, false, false));
	tm->values[TCP_METRIC_INDEX_RTT] = 8000;
	KTEST_EXPECT(tcp_peer_is_proven(&req, &f.route, false, false));
	// No timestamp kept (time 0, even in the first minute of the seconds clock): nothing
	// to hold against a SYN without one.
	tm->peer_ts_time = 0;
	KTEST_EXPECT(!tcp_peer_is_proven(&req, &f.route, false, false));
	KTEST_EXPECT(tcp_peer_is_proven(&req, &f.route, true, false));
}

namespace {

// A private table of 4 chains holding entry_count entries, to 198.51.100.(1..n).
struct dump_table {
	static constexpr unsigned entry_count = 14;
	tcp_metrics_entry *slots[4] = {};
	tcp_metrics_table table = {slots, 2};

	dump_table()
	{
		for (unsigned i = 1; i <= entry_count; i++) {
			auto *tm = static_cast<tcp_metrics_entry *>(kzalloc(sizeof(tcp_metrics_entry), GFP_KERNEL));
			if (!tm)
				continue;
			tm->dst_addr.family = tm->src_addr.family = AF_INET;
			tm->dst_addr.words[0] = test_addr(u8(i));
			tm->src_addr.words[0] = test_addr(0);
			tm->last_update = u32(jiffies);
			tm->values[TCP_METRIC_INDEX_RTT] = 8000 * i;
			tm->values[TCP_METRIC_INDEX_CWND] = i;
			tcp_metrics_entry **bucket = tcp_metrics_bucket(&table, &tm->dst_addr);
			tm->next = *bucket;
			*bucket = tm;
		}
	}
	~dump_table()
	{
		for (tcp_metrics_entry *&chain : slots)
			while (tcp_metrics_entry *tm = chain) {
				chain = tm->next;
				kfree(tm);
			}
	}
	dump_table(const dump_table &) = delete;
	dump_table &operator=(const dump_table &) = delete;
};

// The last byte of each entry's destination in the parts of a dump whose buffers have
// room for room bytes of messages; parts counts the calls that added something.
int
dump_in_parts(tcp_metrics_table *table, unsigned room, int *seen, int *parts,
	      bool *attrs_in_order)
{
	long position[6] = {};
	*parts = 0;
	for (int call = 0; call < 64; call++) {
		sk_buff *skb = alloc_skb(room + 256, GFP_KERNEL);
		if (!skb)
			return -1;
		// Filler leaves exactly room bytes.
		const int pad = int(skb_tailroom(skb)) - int(room);
		(void)skb_put(skb, unsigned(pad));
		const int len = tcp_metrics_dump_table(skb, 7, 99, position, table) - pad;
		if (!len) {
			kfree_skb(skb);
			return 0;
		}
		(*parts)++;
		int left = len;
		for (auto *h = reinterpret_cast<nlmsghdr *>(skb->data + pad); nlmsg_ok(h, left);
		     h = nlmsg_next(h, &left)) {
			// Destination, source, age, values: in that order.
			const auto *a = reinterpret_cast<const netlink_attr *>(
				static_cast<u8 *>(nlmsg_data(h)) + GENL_HDRLEN);
			const u16 order[] = {TCP_METRICS_ATTR_ADDR_IPV4, TCP_METRICS_ATTR_SADDR_IPV4,
					     TCP_METRICS_ATTR_AGE, TCP_METRICS_ATTR_VALS};
			int rest = int(h->nlmsg_len) - NLMSG_HDRLEN - int(GENL_HDRLEN);
			for (u16 want : order) {
				if (!nla_ok(a, rest) || nla_type(a) != want) {
					*attrs_in_order = false;
					break;
				}
				if (want == TCP_METRICS_ATTR_ADDR_IPV4)
					seen[be32_to_cpu(nla_get_u32(a)) & 0xff]++;
				a = nla_next(a, &rest);
			}
			*attrs_in_order &= (h->nlmsg_flags & NLM_F_MULTI) && h->nlmsg_seq == 99 &&
					   h->nlmsg_pid == 7;
		}
		kfree_skb(skb);
	}
	return -1;
}

} // namespace

// Buffers with room for one or two entries: every entry exactly once, across parts that
// end inside chains as well as between them.
KTEST(tcp_metrics, a_dump_resumes_without_loss_or_repetition)
{
	dump_table d;
	// An entry's message takes 76 bytes.
	struct row {
		unsigned room;
		int parts;
	} rows[] = {{100, dump_table::entry_count}, {160, dump_table::entry_count / 2}};
	for (const row &r : rows) {
		int seen[256] = {};
		int parts = 0;
		bool in_order = true;
		KTEST_EXPECT_EQ(dump_in_parts(&d.table, r.room, seen, &parts, &in_order), 0);
		int once = 0, other = 0;
		for (unsigned i = 0; i < 256; i++) {
			if (i >= 1 && i <= dump_table::entry_count)
				once += seen[i] == 1;
			else
				other += seen[i];
		}
		if (once != int(dump_table::entry_count) || other || parts != r.parts ||
		    !in_order)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "room %u: %d of %u once, %d others, %d parts, order %d", r.room,
				   once, dump_table::entry_count, other, parts, in_order);
	}
}

} // namespace kernel

namespace kernel {

namespace {

// A request of the family with up to two attributes, as a user would send it.
struct nl_request {
	nlmsghdr nlh;
	genlmsghdr genl;
	u8 attrs[64];
	unsigned used = 0;

	nl_request(u8 cmd, u32 seq)
	{
		nlh = {0, u16(tcp_metrics_nl_family.id), NLM_F_REQUEST | NLM_F_ACK, seq, 0};
		genl = {cmd, 1, 0};
	}
	nl_request &attr(u16 type, const void *data, u16 len)
	{
		auto *a = reinterpret_cast<netlink_attr *>(attrs + used);
		a->nla_len = u16(NLA_HDRLEN + len);
		a->nla_type = type;
		memcpy(attrs + used + NLA_HDRLEN, data, len);
		used += unsigned(NLA_ALIGN(NLA_HDRLEN + len));
		return *this;
	}
	size_t size()
	{
		nlh.nlmsg_len = u32(sizeof(nlh) + sizeof(genl) + used);
		return nlh.nlmsg_len;
	}
};

int
nl_exchange(socket *sock, nl_request &r, u8 *reply, size_t room)
{
	sockaddr_nl to = {};
	to.nl_family = AF_NETLINK;
	msghdr msg = {};
	msg.msg_name = &to;
	msg.msg_namelen = sizeof to;
	const size_t len = r.size();
	kvec out = {&r, len};
	if (kernel_sendmsg(sock, &msg, &out, 1, len) != int(len))
		return -1;
	msghdr in = {};
	kvec vec = {reply, room};
	return kernel_recvmsg(sock, &in, &vec, 1, room, MSG_DONTWAIT);
}

} // namespace

// Requests as a user sends them: the errors of bad or absent addresses, and the reply to a
// get, whose attributes come in the family's order.
KTEST(tcp_metrics, netlink_requests_are_checked_and_answered)
{
	metrics_fixture f(7);
	tcp_connection *tp = f.conn(8000, 1000, 20, TCP_INFINITE_SSTHRESH);
	if (!tp)
		return;
	tcp_metrics_save(sk_of(tp));
	tcp_fastopen_metrics_write(sk_of(tp), 1400, nullptr, false);
	socket *sock = nullptr;
	if (sock_create_kern(AF_NETLINK, SOCK_RAW, NETLINK_GENERIC, &sock)) {
		ktest_fail(ktest_self, __FILE__, __LINE__, "no netlink socket");
		return;
	}
	const u32 present = test_addr(7), absent = test_addr(8);
	const u32 short_source = 0;
	const u8 v6[16] = {0x20, 0x01, 0x0d, 0xb8};
	struct row {
		const char *what;
		u8 cmd;
		u16 type;
		const void *data;
		u16 len;
		int error;
		bool unprivileged = false;	// sent without CAP_NET_ADMIN
	} rows[] = {
		{"get without a destination", TCP_METRICS_CMD_GET, 0, nullptr, 0, -EAFNOSUPPORT},
		{"IPv6 destination of 15 bytes", TCP_METRICS_CMD_GET, TCP_METRICS_ATTR_ADDR_IPV6, v6,
		 15, -EINVAL},
		{"source of 2 bytes", TCP_METRICS_CMD_GET, TCP_METRICS_ATTR_SADDR_IPV4,
		 &short_source, 2, -ERANGE},
		{"get of an absent destination", TCP_METRICS_CMD_GET, TCP_METRICS_ATTR_ADDR_IPV4,
		 &absent, 4, -ESRCH},
		{"delete of an absent destination", TCP_METRICS_CMD_DEL, TCP_METRICS_ATTR_ADDR_IPV4,
		 &absent, 4, -ESRCH},
		{"delete without the administration right", TCP_METRICS_CMD_DEL,
		 TCP_METRICS_ATTR_ADDR_IPV4, &present, 4, -EPERM, true},
		{"get", TCP_METRICS_CMD_GET, TCP_METRICS_ATTR_ADDR_IPV4, &present, 4, 0},
	};
	auto *reply = static_cast<u8 *>(kmalloc(4096, GFP_KERNEL));
	u32 seq = 500;
	for (const row &r : rows) {
		nl_request req(r.cmd, ++seq);
		if (r.type == TCP_METRICS_ATTR_SADDR_IPV4)
			req.attr(TCP_METRICS_ATTR_ADDR_IPV4, &present, 4);
		if (r.type)
			req.attr(r.type, r.data, r.len);
		int got = -1;
		if (reply && r.unprivileged) {
			cred_scope scope;
			drop_capability(CAP_NET_ADMIN);
			got = nl_exchange(sock, req, reply, 4096);
		} else if (reply) {
			got = nl_exchange(sock, req, reply, 4096);
		}
		const auto *h = reinterpret_cast<const nlmsghdr *>(reply);
		if (got < int(NLMSG_HDRLEN)) {
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: no reply (%d)", r.what, got);
			continue;
		}
		if (r.error) {
			const auto *e = static_cast<const nlmsgerr *>(nlmsg_data(h));
			if (h->nlmsg_type != NLMSG_ERROR || e->error != r.error)
				ktest_fail(ktest_self, __FILE__, __LINE__, "%s: type %u error %d", r.what,
					   h->nlmsg_type, h->nlmsg_type == NLMSG_ERROR ? e->error : 0);
			continue;
		}
		// The entry, then the acknowledgement.
		const u16 order[] = {TCP_METRICS_ATTR_ADDR_IPV4, TCP_METRICS_ATTR_SADDR_IPV4,
				     TCP_METRICS_ATTR_AGE, TCP_METRICS_ATTR_VALS,
				     TCP_METRICS_ATTR_FOPEN_MSS};
		KTEST_EXPECT_EQ(h->nlmsg_type, u16(tcp_metrics_nl_family.id));
		KTEST_EXPECT_EQ(h->nlmsg_seq, seq);
		const auto *a = reinterpret_cast<const netlink_attr *>(
			static_cast<const u8 *>(nlmsg_data(h)) + GENL_HDRLEN);
		int rest = int(h->nlmsg_len) - NLMSG_HDRLEN - int(GENL_HDRLEN);
		for (u16 want : order) {
			if (!nla_ok(a, rest) || nla_type(a) != want) {
				ktest_fail(ktest_self, __FILE__, __LINE__, "get: attribute %u missing", want);
				break;
			}
			if (want == TCP_METRICS_ATTR_FOPEN_MSS)
				KTEST_EXPECT_EQ(nla_get_u16(a), 1400u);
			a = nla_next(a, &rest);
		}
		KTEST_EXPECT_EQ(rest, 0);
	}
	kfree(reply);
	sock_release(sock);
}

} // namespace kernel
