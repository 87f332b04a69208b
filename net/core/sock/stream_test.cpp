// Stream waits and request queues: the error a failed send reports and its SIGPIPE, the
// connect and memory waits ending as their cause says (a second task completes the
// connection or frees memory), the short wait of a send that failed for system memory, the
// close wait's limit, the writers' wake-up, and the listener's request table: its size from
// the backlog and its destruction with the requests left in it.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/core/stream.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <ktest/net_sock_fixture.h>
#include <ktest/test_thread.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

enum : u8 { ESTABLISHED = 1, SYN_SENT = 2, FIN_WAIT1 = 4, CLOSE = 7 };

// Runs fn with SIGPIPE blocked, so that a SIGPIPE sent meanwhile stays pending and can be
// seen; whether one was, with every pending signal flushed afterwards.
template <typename Fn>
bool
sigpipe_sent_by(Fn fn)
{
	task_struct *self = get_current();
	const sigset_t saved = self->blocked;
	sigset_add(&self->blocked, SIGPIPE);
	fn();
	// The signal may be queued for the thread or for the whole process, so both sets are looked
	// at.
	const bool sent = sigset_has(&self->pending.signal, SIGPIPE) ||
			  sigset_has(&self->signal->shared_pending.signal, SIGPIPE);
	// The flush comes before the old mask returns; otherwise the SIGPIPE would become deliverable
	// to the test task. The pending flag is recomputed last because it depends on the mask.
	flush_signals(self);
	self->blocked = saved;
	recalc_sigpending();
	return sent;
}

enum class helper_action { connect, free_memory };

// Shared between the test and its helper thread. It lives on the stack of one loop turn, so the
// thread has to be finished before that turn ends.
struct stream_helper {
	task_struct *waiter;
	sock *sk;
	helper_action action;
	// Written by the helper: whether the waiter was seen asleep, which proves that the wait really
	// blocked before its condition changed.
	bool saw_sleep;
};

// Waits until the waiter sleeps, then changes what it waits for under the owner lock, as
// the receive path would.
void
change_for_sleeping_waiter(void *arg)
{
	auto *h = static_cast<stream_helper *>(arg);
	h->saw_sleep = test_task_run_until_asleep(h->waiter, TASK_INTERRUPTIBLE);
	lock_sock(h->sk);
	if (h->action == helper_action::connect) {
		h->sk->common.state = ESTABLISHED;
		// The waiter is woken while the helper still owns the sock, so it blocks in lock_sock
		// until the release below and then finds the new state.
		h->sk->state_change(h->sk);
	} else {
		// The queued amount drops first, because sk_stream_write_space returns without a wake-up
		// while the stream is not writable.
		h->sk->wmem_queued = 0;
		sk_stream_write_space(h->sk);
	}
	release_sock(h->sk);
}

} // namespace

// Each case gives the error left on the sock and the error the send failed with. In the third,
// -EPIPE meets a pending ECONNRESET: the result is -ECONNRESET and no signal is sent.
KTEST(stream, a_failed_send_reports_the_pending_error_or_epipe_with_sigpipe)
{
	struct error_case {
		const char *what;
		unsigned flags;
		int pending;
		int err;
		int expect;
		bool expect_signal;
	};
	const error_case cases[] = {
		{"no signal asked", MSG_NOSIGNAL, 0, -EPIPE, -EPIPE, false},
		{"broken pipe", 0, 0, -EPIPE, -EPIPE, true},
		{"the pending error wins, without a signal", 0, ECONNRESET, -EPIPE, -ECONNRESET, false},
		{"other errors pass", 0, ECONNRESET, -EAGAIN, -EAGAIN, false},
	};
	for (const error_case &c : cases) {
		WITH_NET_SOCK(sk, SOCK_STREAM);
		sk->err = c.pending;
		int got = 0;
		const bool signalled = sigpipe_sent_by([&] { got = sk_stream_error(sk, c.flags, c.err); });
		if (got != c.expect || signalled != c.expect_signal)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d, signal %d", c.what, got,
				   signalled);
		// In the last case the pending error is not consumed, since -EAGAIN passes straight
		// through, so it is cleared by hand.
		sk->err = 0;
	}
}

// Cases without a helper must end before any sleep, by one of the checks at the top of the loop.
// Cases with one sleep until the helper changes the state, and their 10000 ticks leave ample time
// for that.
KTEST(stream, connect_and_memory_waits_end_as_their_cause_says)
{
	struct wait_case {
		const char *what;
		bool memory;		// the memory wait, else the connect wait
		u8 state;
		int pending;
		u32 shutdown;
		// 1 << 20 stands for a full send buffer and makes sk_stream_memory_free false, so the
		// memory wait does not take its short random path.
		int wmem_queued;
		long timeo;
		bool signal;
		bool helper;
		int expect;
	};
	const wait_case cases[] = {
		{"connect: closed", false, CLOSE, 0, 0, 0, 100, false, false, -EPIPE},
		{"connect: pending error", false, SYN_SENT, ECONNRESET, 0, 0, 100, false, false,
		 -ECONNRESET},
		{"connect: no time", false, SYN_SENT, 0, 0, 0, 0, false, false, -EAGAIN},
		{"connect: signal, infinite wait", false, SYN_SENT, 0, 0, 0, MAX_SCHEDULE_TIMEOUT,
		 true, false, -ERESTARTSYS},
		{"connect: signal, timed wait", false, SYN_SENT, 0, 0, 0, 100, true, false, -EINTR},
		{"connect: established meanwhile", false, SYN_SENT, 0, 0, 0, 10000, false, true, 0},
		{"memory: no time", true, ESTABLISHED, 0, 0, 1 << 20, 0, false, false, -EAGAIN},
		{"memory: send side shut", true, ESTABLISHED, 0, SEND_SHUTDOWN, 1 << 20, 100, false,
		 false, -EPIPE},
		{"memory: signal", true, ESTABLISHED, 0, 0, 1 << 20, 100, true, false, -EINTR},
		{"memory: freed meanwhile", true, ESTABLISHED, 0, 0, 1 << 20, 10000, false, true, 0},
	};
	task_struct *self = get_current();
	for (const wait_case &c : cases) {
		WITH_NET_SOCK(sk, SOCK_STREAM);
		sk->common.state = c.state;
		sk->err = c.pending;
		sk->shutdown = c.shutdown;
		stream_helper helper = {self, sk,
					c.memory ? helper_action::free_memory : helper_action::connect,
					false};
		test_thread *t = nullptr;
		if (c.helper) {
			t = test_thread_create(change_for_sleeping_waiter, &helper, 0);
			if (!t) {
				ktest_fail(ktest_self, __FILE__, __LINE__, "no thread");
				return;
			}
			// Starting the thread before the wait is harmless: it first waits for this task to
			// sleep and then needs the owner lock, which the wait gives up while sleeping.
			test_thread_start(t);
		}
		long timeo = c.timeo;
		int got;
		lock_sock(sk);
		sk->wmem_queued = c.wmem_queued;
		auto wait = [&]() REQUIRES(sk->lock) {
			got = c.memory ? sk_stream_wait_memory(sk, &timeo) : sk_stream_wait_connect(sk, &timeo);
		};
		if (c.signal) {
			// This raises the pending flag without queuing a signal. recalc_sigpending then finds
			// nothing queued and drops the flag, so the next case starts without it.
			task_signal_wake(self, 0);
			wait();
			recalc_sigpending();
		} else {
			wait();
		}
		// The amount had no buffers behind it, and sk_stream_kill_queues warns about a count that
		// is not zero.
		sk->wmem_queued = 0;
		release_sock(sk);
		// The lock is released first: if the wait ended early, the helper still has to take it
		// before it can return.
		if (t)
			test_thread_finish(t);
		if (got != c.expect)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d", c.what, got);
		if (c.helper) {
			KTEST_EXPECT(helper.saw_sleep);
			// Time left over shows that the wake-up, not the timeout, ended the wait.
			KTEST_EXPECT(timeo <= c.timeo && timeo > 0);
		}
		// These hold on each way out: write_pending is balanced, and finish_wait has taken the
		// entry off the queue.
		KTEST_EXPECT_EQ(sk->write_pending, 0);
		KTEST_EXPECT(!waitqueue_active(&sk->wq->wait));
		sk->err = 0;
	}
}

// Nothing is queued on the sock, so memory counts as free on entry and sk_stream_wait_memory
// chooses its short wait. Afterwards it finds memory still free and returns 0.
KTEST(stream, a_send_that_failed_for_system_memory_waits_a_few_ticks_of_its_time)
{
	WITH_NET_SOCK(sk, SOCK_STREAM);
	sk->common.state = ESTABLISHED;
	for (int run = 0; run < 3; run++) {
		long timeo = 1000;
		lock_sock(sk);
		const unsigned long start = jiffies;
		const int got = sk_stream_wait_memory(sk, &timeo);
		const long waited = static_cast<long>(jiffies - start);
		release_sock(sk);
		KTEST_EXPECT_EQ(got, 0);
		// The wait is 2 to 21 ticks; the clock may show one more because the task resumes after
		// the timer fires. The time charged to the caller excludes that tick, hence the limit of
		// 21 below.
		KTEST_EXPECT(waited >= 2 && waited <= 22);
		KTEST_EXPECT(1000 - timeo >= 2 && 1000 - timeo <= 21);
	}
}

KTEST(stream, close_wait_and_write_space_follow_the_state)
{
	WITH_NET_SOCK(sk, SOCK_STREAM);
	// Closing: the wait ends at its limit. Closed: at once.
	sk->common.state = FIN_WAIT1;
	// FIN_WAIT1 is a closing state and nothing changes it here, so all 5 ticks pass. In CLOSE the
	// condition already holds and the 1000 ticks are not slept.
	lock_sock(sk);
	unsigned long start = jiffies;
	sk_stream_wait_close(sk, 5);
	KTEST_EXPECT(jiffies - start >= 5);
	sk->common.state = CLOSE;
	start = jiffies;
	sk_stream_wait_close(sk, 1000);
	KTEST_EXPECT(jiffies - start < 2);
	// Write space clears the no-space mark only once the stream is writable.
	socket *sock = sk->sk_socket;
	socket_set_flag(sock, SOCKET_NOSPACE);
	// With 10 bytes of the send buffer left, the stream does not count as writable and the mark
	// must stay. With a third used it does, and the mark goes.
	sk->wmem_queued = sk->sndbuf - 10;
	sk_stream_write_space(sk);
	KTEST_EXPECT(socket_test_flag(sock, SOCKET_NOSPACE));
	sk->wmem_queued = sk->sndbuf / 3;
	sk_stream_write_space(sk);
	KTEST_EXPECT(!socket_test_flag(sock, SOCKET_NOSPACE));
	// Back to zero before the queues are killed, which would otherwise warn about the leftover
	// count.
	sk->wmem_queued = 0;
	// The purge at destruction empties both receive-side queues.
	skb_queue_tail(&sk->receive_queue, net_test_buffer(10));
	skb_queue_tail(&sk->error_queue, net_test_buffer(10));
	sk_stream_kill_queues(sk);
	release_sock(sk);
	KTEST_EXPECT(skb_queue_empty(&sk->receive_queue) && skb_queue_empty(&sk->error_queue));
}

namespace {

// A global, because the destructor callback receives just the request and has no place for a
// test's own data.
int requests_destroyed;

void
count_request_destructor(request_sock *)
{
	requests_destroyed++;
}

} // namespace

// The expected sizes fit this rule: limit the backlog to the setting, raise it to at least 8, add
// one and round up to a power of two. Backlog 100 gives 101 and so 128 entries; 1000 is cut to
// 128, which gives 129 and so 256.
KTEST(request_sock, the_table_is_sized_from_the_backlog_and_the_setting)
{
	struct size_case {
		int backlog;
		int setting;
		u32 expect_entries;
		u8 expect_log;
	};
	const size_case cases[] = {
		{5, 128, 16, 4}, {8, 128, 16, 4}, {16, 128, 32, 5}, {100, 128, 128, 7},
		{1000, 128, 256, 8}, {-1, 128, 16, 4},
		{10000, 20000, 16384, 14},	// past 32 KiB: from vmalloc
	};
	const int saved = sysctl_max_syn_backlog;
	for (const size_case &c : cases) {
		sysctl_max_syn_backlog = c.setting;
		request_sock_queue queue = {};
		// A non-null marker that is never followed: the check below shows that the allocation
		// resets the head.
		queue.rskq_accept_head = reinterpret_cast<request_sock *>(1);
		KTEST_EXPECT_EQ(reqsk_listen_queue_alloc(&queue, c.backlog), 0);
		listen_sock *table = queue.listen_opt;
		if (!table)
			continue;
		if (table->nr_table_entries != c.expect_entries || table->max_qlen_log != c.expect_log)
			ktest_fail(ktest_self, __FILE__, __LINE__, "backlog %d: %u entries, log %u",
				   c.backlog, table->nr_table_entries, table->max_qlen_log);
		KTEST_EXPECT(!queue.rskq_accept_head);
		// Reading the last chain head also touches the far end of the table.
		KTEST_EXPECT(!table->syn_table[c.expect_entries - 1] && table->qlen == 0);
		const bool from_vmalloc = reinterpret_cast<uintptr_t>(table) >= VMALLOC_START;
		// 8000 lies between the two largest cases, 256 and 16384 entries, so just the last one is
		// expected in vmalloc space.
		KTEST_EXPECT_EQ(from_vmalloc, c.expect_entries > 8000);
		reqsk_listen_queue_destroy(&queue);
		KTEST_EXPECT(!queue.listen_opt);
	}
	sysctl_max_syn_backlog = saved;
}

// The requests come from a cache of the test's own, and the counting destructor shows that each
// one passed through the destruction.
KTEST(request_sock, destroying_the_table_frees_every_pending_request)
{
	request_sock_ops ops = {};
	ops.obj_size = sizeof(request_sock);
	ops.slab = kmem_cache_create("kt_request_sock", sizeof(request_sock), 0, 0, nullptr);
	ops.destructor = count_request_destructor;
	if (!ops.slab)
		return;
	request_sock_queue queue = {};
	KTEST_EXPECT_EQ(reqsk_listen_queue_alloc(&queue, 5), 0);
	listen_sock *table = queue.listen_opt;
	if (!table) {
		kmem_cache_destroy(ops.slab);
		return;
	}
	// Two requests on one chain, one on another.
	const unsigned chains[] = {3, 3, 9};
	for (unsigned chain : chains) {
		auto *req = static_cast<request_sock *>(kmem_cache_alloc(ops.slab, GFP_KERNEL));
		if (!req)
			break;
		*req = {};
		req->rsk_ops = &ops;
		// Pushed at the head of its chain; qlen below keeps count of the requests linked in.
		req->dl_next = table->syn_table[chain];
		table->syn_table[chain] = req;
		table->qlen++;
	}
	requests_destroyed = 0;
	reqsk_listen_queue_destroy(&queue);
	KTEST_EXPECT_EQ(requests_destroyed, 3);
	KTEST_EXPECT(!queue.listen_opt);
	// The cache goes last, since its objects must have been returned before it can be destroyed.
	kmem_cache_destroy(ops.slab);
}

} // namespace kernel
