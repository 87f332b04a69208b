// The connection tables, ports, the request table and the TIME-WAIT death row on a table
// of their own: 16 established and 16 bind chains, a test protocol whose TIME-WAIT
// uniqueness test answers as the case says, and plain connection socks that nothing frees
// (their counts start high). Every case empties what it filled.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/tcp/inet_timewait_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_states.h>
#include <kernel/time/jiffies.h>
#include <kernel/sched/wait.h>
#include <kernel/time/timer.h>
#include <uapi/fs/fcntl.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/byteorder.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr unsigned CHAINS = 16;

struct conn_fixture {
	inet_hashinfo table;
	hlist_head est[CHAINS];
	hlist_head bind[CHAINS];
	proto prot;
	timewait_sock_ops tw_ops;
	inet_timewait_death_row row;
	int unique_verdict;	// what the TIME-WAIT test answers
	int tw_freed;
	int saved_range[2];
};

conn_fixture *fx;

int
fixture_twsk_unique(sock *, sock *tw, void *)
{
	if (!fx->unique_verdict)
		return 0;
	sock_hold(tw);	// as TCP's test does
	return 1;
}

void
fixture_twsk_destructor(sock *)
{
	fx->tw_freed++;
}

void
idle_timer(unsigned long)
{
}

bool
fixture_up()
{
	fx = static_cast<conn_fixture *>(kzalloc(sizeof *fx, GFP_KERNEL));
	if (!fx)
		return false;
	inet_hashinfo &t = fx->table;
	t.est_table = fx->est;
	t.est_mask = CHAINS - 1;
	t.bind_table = fx->bind;
	t.bind_size = CHAINS;
	for (unsigned i = 0; i < CHAINS; i++)
		fx->est[i].first = inet_ehash_chain_end(i);
	t.bucket_cache = kmem_cache_create("conn_test_bucket", sizeof(tcp_bind_bucket), 0, 0,
					   nullptr);
	fx->tw_ops.twsk_obj_size = sizeof(inet_timewait_sock);
	fx->tw_ops.twsk_slab = kmem_cache_create("conn_test_tw", sizeof(inet_timewait_sock),
						 0, 0, nullptr);
	fx->tw_ops.twsk_unique = fixture_twsk_unique;
	fx->tw_ops.twsk_destructor = fixture_twsk_destructor;
	inet_hashinfo_init(&t);
	fx->prot.h = &t;
	fx->prot.get_port = inet_csk_get_port;
	fx->prot.hash = inet_hash;
	fx->prot.unhash = inet_unhash;
	fx->prot.twsk_prot = &fx->tw_ops;
	fx->prot.inuse_idx = PROTO_INUSE_NR - 1;
	inet_twdr_init(&fx->row, &t);
	fx->saved_range[0] = init_net.ipv4.ip_local_ports.range[0];
	fx->saved_range[1] = init_net.ipv4.ip_local_ports.range[1];
	return t.bucket_cache && fx->tw_ops.twsk_slab;
}

void
fixture_down()
{
	del_timer(&fx->row.row_timer);
	del_timer(&fx->row.cal_timer);
	cancel_work_sync(&fx->row.kill_work);
	init_net.ipv4.ip_local_ports.range[0] = fx->saved_range[0];
	init_net.ipv4.ip_local_ports.range[1] = fx->saved_range[1];
	kmem_cache_destroy(fx->table.bucket_cache);
	kmem_cache_destroy(fx->tw_ops.twsk_slab);
	kfree(fx);
	fx = nullptr;
}

void
set_port_range(int low, int high)
{
	init_net.ipv4.ip_local_ports.range[0] = low;
	init_net.ipv4.ip_local_ports.range[1] = high;
}

u32
addr(u8 a, u8 b, u8 c, u8 d)
{
	return cpu_to_be32((u32(a) << 24) | (u32(b) << 16) | (u32(c) << 8) | d);
}

// A closed IPv4 connection sock of the fixture's protocol bound to local (address, port).
sock *
conn_sock(u32 local, u32 peer = 0, u16 peer_port = 0)
{
	auto *icsk = static_cast<inet_connection_sock *>(
		kzalloc(sizeof(inet_connection_sock), GFP_KERNEL));
	sock *sk = &icsk->inet.sk;
	sk->common.prot = &fx->prot;
	sk->common.family = 2;
	sk->common.state = TCP_CLOSE;
	sk->common.rcv_saddr = local;
	sk->common.daddr = peer;
	sk->common.dport = cpu_to_be16(peer_port);
	atomic_set(&sk->common.refcnt, 1000);
	hlist_node_init(&sk->common.bind_node);
	init_waitqueue_head(&sk->lock.wq);
	setup_timer(&sk->timer, idle_timer, 0);
	return sk;
}

void
drop_sock(sock *sk)
{
	inet_unhash(sk);
	inet_put_port(sk);
	sk_stop_timer(sk, &sk->timer);
	kfree(sk);
}

sock *
listener(u32 local, u16 port, int dev = 0, bool reuse_port = false)
{
	sock *sk = conn_sock(local);
	sk->common.bound_dev_if = dev;
	sk->common.reuse = reuse_port ? 0x10 : 0;
	sk->common.num = port;
	sk->common.state = TCP_LISTEN;
	inet_hash(sk);
	return sk;
}

sock *
find_listener(u32 daddr, u16 port, int dev, u32 saddr = addr(192, 0, 2, 1), u16 sport = 4000)
{
	sock *sk = __inet_lookup_listener(&init_net, &fx->table, saddr, cpu_to_be16(sport),
					  daddr, port, dev);
	if (sk)
		sock_gen_put(sk);
	return sk;
}

} // namespace

KTEST(tcpconn, listeners_are_chosen_by_address_device_and_reuse_port)
{
	KTEST_EXPECT(fixture_up());
	sock *any = listener(0, 80);
	sock *one = listener(addr(10, 0, 0, 1), 80);
	sock *dev3 = listener(0, 81, 3);
	KTEST_EXPECT(find_listener(addr(10, 0, 0, 1), 80, 2) == one);
	KTEST_EXPECT(find_listener(addr(10, 0, 0, 2), 80, 2) == any);
	KTEST_EXPECT(find_listener(addr(10, 0, 0, 2), 81, 3) == dev3);
	KTEST_EXPECT(find_listener(addr(10, 0, 0, 2), 81, 4) == nullptr);
	KTEST_EXPECT(find_listener(addr(10, 0, 0, 2), 80 + CHAINS * 2, 2) == nullptr);

	sock *spread[4];
	for (sock *&sk : spread)
		sk = listener(0, 90, 0, true);
	bool chosen[4] = {};
	for (u16 sport = 1000; sport < 1064; sport++) {
		sock *first = find_listener(addr(10, 0, 0, 1), 90, 2, addr(192, 0, 2, 1), sport);
		KTEST_EXPECT(find_listener(addr(10, 0, 0, 1), 90, 2, addr(192, 0, 2, 1), sport) ==
			     first);
		for (int i = 0; i < 4; i++)
			chosen[i] |= first == spread[i];
	}
	KTEST_EXPECT(chosen[0] + chosen[1] + chosen[2] + chosen[3] >= 3);
	for (sock *sk : spread)
		drop_sock(sk);
	drop_sock(any);
	drop_sock(one);
	drop_sock(dev3);
	fixture_down();
}

namespace {

// Binds a sock of these reuse bits to port, listening or not: 0 or 1 as get_port says.
int
bind_one(sock **out, u32 local, u16 port, bool reuse_addr, bool listen)
{
	sock *sk = conn_sock(local);
	sk->common.reuse = reuse_addr ? 1 : 0;
	if (listen)
		sk->common.state = TCP_LISTEN;
	const int verdict = inet_csk_get_port(sk, port);
	*out = sk;
	return verdict;
}

} // namespace

KTEST(tcpconn, bind_conflicts_strict_and_relaxed)
{
	KTEST_EXPECT(fixture_up());
	struct row {
		u32 first_addr;
		bool first_reuse, first_listens;
		u32 second_addr;
		bool second_reuse, second_listens;
		int verdict;	// of the second bind
	} rows[] = {
		{0, false, false, 0, false, false, 1},
		{addr(10, 0, 0, 1), false, false, addr(10, 0, 0, 2), false, false, 0},
		{addr(10, 0, 0, 1), false, false, 0, false, false, 1},
		{0, true, false, 0, true, false, 0},			// both reuse, nobody listens
		{0, true, true, 0, true, false, 1},			// the first listens
		{0, true, false, 0, true, true, 0},			// listening after a reuser
		{addr(10, 0, 0, 1), true, true, addr(10, 0, 0, 1), true, false, 1},
		{addr(10, 0, 0, 1), true, true, addr(10, 0, 0, 2), true, false, 0},
		{0, true, false, 0, false, false, 1},			// the second does not reuse
	};
	for (const row &r : rows) {
		sock *a, *b;
		KTEST_EXPECT_EQ(bind_one(&a, r.first_addr, 5000, r.first_reuse, r.first_listens), 0);
		const int verdict = bind_one(&b, r.second_addr, 5000, r.second_reuse,
					     r.second_listens);
		KTEST_EXPECT_EQ(verdict, r.verdict);
		KTEST_EXPECT_EQ(inet_csk(b)->port_bucket != nullptr, verdict == 0);
		drop_sock(b);
		drop_sock(a);
		KTEST_EXPECT(inet_bind_bucket_find(&fx->table, 5000) == nullptr);
	}

	// Two reusers share; once one listens, a third on the same address conflicts.
	sock *a, *b, *c;
	KTEST_EXPECT_EQ(bind_one(&a, 0, 5001, true, false), 0);
	KTEST_EXPECT_EQ(bind_one(&b, 0, 5001, true, false), 0);
	a->common.state = TCP_LISTEN;	// as listening starts: the port taken again
	KTEST_EXPECT_EQ(inet_csk_get_port(a, 5001), 0);
	KTEST_EXPECT_EQ(bind_one(&c, 0, 5001, true, false), 1);
	KTEST_EXPECT_EQ(atomic_read(&fx->table.bound_count), 2);
	drop_sock(c);
	drop_sock(b);
	drop_sock(a);
	KTEST_EXPECT_EQ(atomic_read(&fx->table.bound_count), 0);

	// A sock in repair mode takes a port whoever holds it.
	KTEST_EXPECT_EQ(bind_one(&a, 0, 5002, false, true), 0);
	b = conn_sock(0);
	b->common.reuse = 2;
	KTEST_EXPECT_EQ(inet_csk_get_port(b, 5002), 0);
	drop_sock(b);
	drop_sock(a);
	fixture_down();
}

KTEST(tcpconn, automatic_bind_takes_the_least_crowded_shared_port)
{
	KTEST_EXPECT(fixture_up());
	set_port_range(6000, 6009);
	sock *held[20];
	int n = 0;
	for (u16 port = 6000; port <= 6009; port++)
		for (int k = 0; k < (port == 6004 ? 1 : 2); k++)
			KTEST_EXPECT_EQ(bind_one(&held[n++], 0, port, true, false), 0);
	sock *sk;
	KTEST_EXPECT_EQ(bind_one(&sk, 0, 0, true, false), 0);
	KTEST_EXPECT_EQ(sk->common.num, 6004);
	drop_sock(sk);
	// Without address reuse no port of the range is left.
	KTEST_EXPECT_EQ(bind_one(&sk, 0, 0, false, false), 1);
	drop_sock(sk);
	while (n)
		drop_sock(held[--n]);
	fixture_down();
}

namespace {

sock *
connecting(u16 peer_port)
{
	return conn_sock(addr(192, 0, 2, 2), addr(192, 0, 2, 1), peer_port);
}

// Replaces a connected sock by a TIME-WAIT minisocket, as the close of a connection does.
inet_timewait_sock *
enter_time_wait(sock *sk, unsigned long timeout)
{
	inet_timewait_sock *tw = inet_twsk_alloc(sk, TCP_TIME_WAIT);
	local_bh_disable();
	__inet_twsk_hashdance(tw, sk, &fx->table);
	inet_twsk_schedule(tw, &fx->row, timeout, TCP_TIMEWAIT_LEN);
	local_bh_enable();
	inet_twsk_put(tw);
	inet_put_port(sk);
	return tw;
}

} // namespace

KTEST(tcpconn, connect_walk_reuses_time_wait_only_when_allowed)
{
	KTEST_EXPECT(fixture_up());
	set_port_range(7000, 7000);
	sock *a = connecting(80);
	KTEST_EXPECT_EQ(inet_hash_connect(&fx->row, a), 0);
	KTEST_EXPECT_EQ(a->common.num, 7000);
	KTEST_EXPECT_EQ(inet_csk(a)->port_bucket->share_addr, -1);

	// The pair is in use: no port left.
	sock *b = connecting(80);
	KTEST_EXPECT_EQ(inet_hash_connect(&fx->row, b), -EADDRNOTAVAIL);
	// Another peer port is another 4-tuple on the same port.
	sock *other = connecting(81);
	KTEST_EXPECT_EQ(inet_hash_connect(&fx->row, other), 0);
	KTEST_EXPECT_EQ(other->common.num, 7000);

	inet_timewait_sock *tw = enter_time_wait(a, 6000);
	sock *found = __inet_lookup_established(&init_net, &fx->table, addr(192, 0, 2, 1),
						cpu_to_be16(80), addr(192, 0, 2, 2), 7000, 0);
	KTEST_EXPECT(found == reinterpret_cast<sock *>(tw));
	if (found)
		sock_gen_put(found);

	fx->unique_verdict = 0;
	KTEST_EXPECT_EQ(inet_hash_connect(&fx->row, b), -EADDRNOTAVAIL);
	KTEST_EXPECT_EQ(fx->tw_freed, 0);
	fx->unique_verdict = 1;
	KTEST_EXPECT_EQ(inet_hash_connect(&fx->row, b), 0);
	KTEST_EXPECT_EQ(b->common.num, 7000);
	KTEST_EXPECT_EQ(fx->tw_freed, 1);
	KTEST_EXPECT_EQ(fx->row.row_count, 0);
	found = __inet_lookup_established(&init_net, &fx->table, addr(192, 0, 2, 1),
					  cpu_to_be16(80), addr(192, 0, 2, 2), 7000, 0);
	KTEST_EXPECT(found == b);
	if (found)
		sock_gen_put(found);

	// A port held by bind is never the walk's.
	drop_sock(b);
	drop_sock(other);
	kfree(a);
	sock *bound;
	KTEST_EXPECT_EQ(bind_one(&bound, 0, 7000, false, false), 0);
	sock *c = connecting(82);
	KTEST_EXPECT_EQ(inet_hash_connect(&fx->row, c), -EADDRNOTAVAIL);
	drop_sock(c);
	drop_sock(bound);
	KTEST_EXPECT(inet_bind_bucket_find(&fx->table, 7000) == nullptr);
	fixture_down();
}

KTEST(tcpconn, request_table_is_sized_by_backlog_and_setting)
{
	KTEST_EXPECT(fixture_up());
	const int saved = sysctl_max_syn_backlog;
	sysctl_max_syn_backlog = 256;
	const struct {
		int backlog;
		u32 entries;
	} rows[] = {{0, 16}, {8, 16}, {100, 128}, {10000, 512}};
	for (const auto &r : rows) {
		sock *sk = conn_sock(0);
		sock_assume_unshared(sk);
		sk->common.num = 8000;
		KTEST_EXPECT_EQ(inet_csk_listen_start(sk, r.backlog), 0);
		KTEST_EXPECT_EQ(sk->common.state, TCP_LISTEN);
		KTEST_EXPECT_EQ(inet_csk(sk)->accept_fifo.listen_opt->nr_table_entries, r.entries);
		KTEST_EXPECT(find_listener(addr(10, 0, 0, 1), 8000, 2) == sk);
		// The port is taken: a second listener fails and is left closed.
		sock *second = conn_sock(0);
		sock_assume_unshared(second);
		second->common.num = 8000;
		KTEST_EXPECT_EQ(inet_csk_listen_start(second, r.backlog), -EADDRINUSE);
		KTEST_EXPECT_EQ(second->common.state, TCP_CLOSE);
		KTEST_EXPECT(inet_csk(second)->accept_fifo.listen_opt == nullptr);
		drop_sock(second);
		inet_csk_listen_stop(sk);
		sk->common.state = TCP_CLOSE;
		drop_sock(sk);
	}
	sysctl_max_syn_backlog = saved;
	fixture_down();
}

namespace {

struct request_log {
	int resent;
	int freed;
};
request_log reqlog;

int
count_resend(sock *, request_sock *)
{
	reqlog.resent++;
	return 0;
}

void
count_free(request_sock *)
{
	reqlog.freed++;
}

void
ignore_timeout(sock *, request_sock *)
{
}

request_sock_ops test_request_ops;

request_sock *
pending_request(sock *listener_sk, u16 peer_port, bool acked)
{
	auto *req = static_cast<request_sock *>(kmem_cache_alloc(test_request_ops.slab,
								 GFP_KERNEL));
	memset(req, 0, sizeof(tcp_request_sock));
	req->common.daddr = addr(192, 0, 2, 1);
	req->common.dport = cpu_to_be16(peer_port);
	req->common.rcv_saddr = addr(192, 0, 2, 2);
	req->rsk_ops = &test_request_ops;
	if (acked)
		inet_rsk(req)->opt_bits |= IREQ_ACKED;
	inet_csk_reqsk_queue_hash_add(listener_sk, req, TCP_TIMEOUT_INIT);
	return req;
}

// Makes every pending request due and runs enough pruning passes to visit every chain.
void
expire_all(sock *sk)
{
	listen_sock *table = inet_csk(sk)->accept_fifo.listen_opt;
	for (u32 i = 0; i < table->nr_table_entries; i++)
		for (request_sock *req = table->syn_table[i]; req; req = req->dl_next)
			req->expires = jiffies - 1;
	for (int pass = 0; pass < 4; pass++)
		inet_csk_reqsk_queue_prune(sk, 20, TCP_TIMEOUT_INIT, TCP_RTO_MAX);
}

} // namespace

KTEST(tcpconn, request_table_resends_with_backoff_and_prunes)
{
	KTEST_EXPECT(fixture_up());
	test_request_ops.family = 2;
	test_request_ops.slab = kmem_cache_create("conn_test_req", sizeof(tcp_request_sock), 0,
						  0, nullptr);
	test_request_ops.rtx_syn_ack = count_resend;
	test_request_ops.destructor = count_free;
	test_request_ops.syn_ack_timeout = ignore_timeout;
	sock *sk = conn_sock(addr(192, 0, 2, 2));
	sock_assume_unshared(sk);
	sk->common.num = 8001;
	KTEST_EXPECT_EQ(inet_csk_listen_start(sk, 16), 0);

	struct {
		u8 retry_limit;	// 0: tcp_synack_retries (5)
		u8 defer;
		bool acked;
		int resends;	// before the request goes
		int first_resend_at;	// expiry number of the first resend
	} rows[] = {
		{0, 0, false, 5, 1},
		{8, 0, false, 8, 1},
		{0, 3, true, 3, 3},	// deferred accept: kept quietly until the third expiry
	};
	for (const auto &r : rows) {
		reqlog = {};
		inet_csk(sk)->syn_retry_limit = r.retry_limit;
		inet_csk(sk)->accept_fifo.rskq_defer_accept = r.defer;
		request_sock *req = pending_request(sk, 4242, r.acked);
		request_sock **prev;
		KTEST_EXPECT(inet_csk_search_req(sk, &prev, cpu_to_be16(4242), addr(192, 0, 2, 1),
						 addr(192, 0, 2, 2)) == req);
		KTEST_EXPECT(inet_csk_search_req(sk, &prev, cpu_to_be16(4243), addr(192, 0, 2, 1),
						 addr(192, 0, 2, 2)) == nullptr);
		KTEST_EXPECT_EQ(inet_csk_reqsk_queue_young(sk), 1);
		int expiries = 0;
		while (reqlog.freed == 0 && expiries < 20) {
			const int resent_before = reqlog.resent;
			expire_all(sk);
			expiries++;
			if (reqlog.freed)
				break;
			if (expiries == r.first_resend_at)
				KTEST_EXPECT_EQ(reqlog.resent, resent_before + 1);
			if (expiries < r.first_resend_at)
				KTEST_EXPECT_EQ(reqlog.resent, 0);
			unsigned long wait = TCP_TIMEOUT_INIT << expiries;
			if (wait > TCP_RTO_MAX)
				wait = TCP_RTO_MAX;
			KTEST_EXPECT_EQ(long(req->expires - jiffies), long(wait));
			KTEST_EXPECT_EQ(inet_csk_reqsk_queue_young(sk), 0);
		}
		KTEST_EXPECT_EQ(reqlog.resent, r.resends);
		KTEST_EXPECT_EQ(reqlog.freed, 1);
		KTEST_EXPECT_EQ(inet_csk_reqsk_queue_len(sk), 0);
	}

	// Accept: nothing queued gives EAGAIN without blocking; a completed request gives its
	// child and is freed; a sock that does not listen gives EINVAL.
	int err = 0;
	KTEST_EXPECT(inet_csk_accept(sk, O_NONBLOCK, &err) == nullptr);
	KTEST_EXPECT_EQ(err, -EAGAIN);
	sock *child = conn_sock(addr(192, 0, 2, 2));
	request_sock *done = pending_request(sk, 4244, true);
	request_sock **prev;
	KTEST_EXPECT(inet_csk_search_req(sk, &prev, cpu_to_be16(4244), addr(192, 0, 2, 1),
					 addr(192, 0, 2, 2)) == done);
	inet_csk_reqsk_queue_unlink(sk, done, prev);
	inet_csk_reqsk_queue_removed(sk, done);
	inet_csk_reqsk_queue_add(sk, done, child);
	KTEST_EXPECT_EQ(sk->ack_backlog, 1);
	const int freed_before = reqlog.freed;
	KTEST_EXPECT(inet_csk_accept(sk, O_NONBLOCK, &err) == child);
	KTEST_EXPECT_EQ(reqlog.freed, freed_before + 1);
	KTEST_EXPECT_EQ(sk->ack_backlog, 0);
	KTEST_EXPECT(inet_csk_accept_queue_empty(sk));
	drop_sock(child);
	// A zero receive time-out does not wait either.
	err = 0;
	KTEST_EXPECT(inet_csk_accept(sk, 0, &err) == nullptr);
	KTEST_EXPECT_EQ(err, -EAGAIN);
	inet_csk_listen_stop(sk);
	sk->common.state = TCP_CLOSE;
	KTEST_EXPECT(inet_csk_accept(sk, O_NONBLOCK, &err) == nullptr);
	KTEST_EXPECT_EQ(err, -EINVAL);
	drop_sock(sk);
	kmem_cache_destroy(test_request_ops.slab);
	fixture_down();
}

namespace {

bool
on_list(const hlist_head *list, const inet_timewait_sock *tw)
{
	for (const hlist_node *n = list->first; n; n = n->next)
		if (n == &tw->death_link)
			return true;
	return false;
}

} // namespace

KTEST(tcpconn, time_wait_slots_and_expiry)
{
	KTEST_EXPECT(fixture_up());
	inet_timewait_death_row &row = fx->row;
	sock *sk = connecting(80);
	KTEST_EXPECT_EQ(inet_csk_get_port(sk, 9000), 0);
	__inet_hash_nolisten(sk, nullptr);

	const struct {
		unsigned long timeout;
		bool calendar;
		unsigned slot;	// slow: ahead of cur_slot; calendar: absolute
	} rows[] = {{6000, false, 7}, {512, false, 1}, {350, true, 22}, {7000, false, 7}};
	inet_timewait_sock *tws[4];
	for (int i = 0; i < 4; i++) {
		tws[i] = inet_twsk_alloc(sk, TCP_TIME_WAIT);
		local_bh_disable();
		__inet_twsk_hashdance(tws[i], sk, &fx->table);
		inet_twsk_schedule(tws[i], &row, rows[i].timeout, TCP_TIMEWAIT_LEN);
		local_bh_enable();
		inet_twsk_put(tws[i]);
		const hlist_head *list =
			rows[i].calendar ? &row.cal_rows[rows[i].slot]
					 : &row.slow_slots[(row.cur_slot + rows[i].slot) & 7];
		KTEST_EXPECT(on_list(list, tws[i]));
		KTEST_EXPECT_EQ(atomic_read(&tws[i]->common.refcnt), 3);
	}
	const long calendar_left = long(tws[2]->tw_death_time - jiffies);
	KTEST_EXPECT(calendar_left <= 352 && calendar_left > 340);
	KTEST_EXPECT_EQ(row.row_count, 4);
	// Rescheduling moves it without another reference.
	local_bh_disable();
	inet_twsk_schedule(tws[1], &row, 6000, TCP_TIMEWAIT_LEN);
	local_bh_enable();
	KTEST_EXPECT_EQ(atomic_read(&tws[1]->common.refcnt), 3);
	KTEST_EXPECT_EQ(row.row_count, 4);

	// The calendar slot's time comes: only that minisocket dies.
	local_bh_disable();
	row.cal_time -= 23 * 16;
	inet_twdr_twcal_tick(reinterpret_cast<unsigned long>(&row));
	local_bh_enable();
	KTEST_EXPECT_EQ(fx->tw_freed, 1);
	KTEST_EXPECT_EQ(row.row_count, 3);
	KTEST_EXPECT_EQ(row.cal_hit, -1);

	// 200 more in the same slow slot: the timer kills 101, the work the rest.
	for (u16 port = 1; port <= 200; port++) {
		sk->common.dport = cpu_to_be16(port);
		inet_timewait_sock *tw = inet_twsk_alloc(sk, TCP_TIME_WAIT);
		local_bh_disable();
		__inet_twsk_hashdance(tw, sk, &fx->table);
		inet_twsk_schedule(tw, &row, 6000, TCP_TIMEWAIT_LEN);
		local_bh_enable();
		inet_twsk_put(tw);
	}
	KTEST_EXPECT_EQ(row.row_count, 203);
	row.cur_slot = (row.cur_slot + 7) & 7;
	local_bh_disable();
	inet_twdr_hangman(reinterpret_cast<unsigned long>(&row));
	local_bh_enable();
	KTEST_EXPECT_EQ(fx->tw_freed, 1 + 101);
	KTEST_EXPECT(row.kill_slots != 0);
	flush_work(&row.kill_work);
	KTEST_EXPECT_EQ(row.kill_slots, 0u);
	KTEST_EXPECT_EQ(fx->tw_freed, 1 + 203);
	KTEST_EXPECT_EQ(row.row_count, 0);
	KTEST_EXPECT(inet_bind_bucket_find(&fx->table, 9000) != nullptr);
	drop_sock(sk);
	KTEST_EXPECT(inet_bind_bucket_find(&fx->table, 9000) == nullptr);
	fixture_down();
}

} // namespace kernel
