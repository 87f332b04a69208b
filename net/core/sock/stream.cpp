// Stream-socket waits and helpers. Every wait runs with the sock owned by the caller: it
// queues itself on the sock's wait queue, releases the owner lock, sleeps unless its
// condition already holds, and takes the lock back, so that the receive path (which finds
// the sock unowned meanwhile) can change the state it waits for.
#include <kernel/errno.h>
#include <kernel/file/fcntl.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/core/stream.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <kernel/time/timer.h>
#include <lib/prandom.h>
#include <uapi/fs/poll.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

// The transport's state numbers the waits test.
enum : u8 {
	STATE_ESTABLISHED = 1,
	STATE_SYN_SENT = 2,
	STATE_SYN_RECV = 3,
	STATE_FIN_WAIT1 = 4,
	STATE_CLOSE_WAIT = 8,
	STATE_LAST_ACK = 9,
	STATE_CLOSING = 11,
};

constexpr long VM_WAIT_SPREAD = 20;	// ticks: a fifth of a second

// The two handshake states. sk_stream_wait_connect sleeps in these and answers -EPIPE when it
// finds the sock in another state at the top of its loop.
bool
connecting(const sock *sk)
{
	return sk->common.state == STATE_SYN_SENT || sk->common.state == STATE_SYN_RECV;
}

// CLOSE_WAIT counts as connected because the peer has closed just its own direction and this side
// can still send.
bool
connected(const sock *sk)
{
	return sk->common.state == STATE_ESTABLISHED || sk->common.state == STATE_CLOSE_WAIT;
}

// States in which this side's FIN is not yet acknowledged; sk_stream_wait_close stays while one of
// them lasts.
bool
closing(const sock *sk)
{
	const u8 state = sk->common.state;
	return state == STATE_FIN_WAIT1 || state == STATE_CLOSING || state == STATE_LAST_ACK;
}

// The exchange clears the error as it reads it, so one error is reported once: err 104 gives -104,
// and the next call gives 0.
int
sock_take_error(sock *sk)
{
	if (!__atomic_load_n(&sk->err, __ATOMIC_RELAXED))
		return 0;
	return -__atomic_exchange_n(&sk->err, 0, __ATOMIC_RELAXED);
}

// An endless wait can be restarted without harm. A timed one gives -EINTR, since a restart would
// begin the full timeout again.
long
interrupted(long timeo)
{
	return timeo == MAX_SCHEDULE_TIMEOUT ? -ERESTARTSYS : -EINTR;
}

// Releases the owner lock and sleeps for *timeo unless done() holds; what done() says
// with the lock taken back.
template <typename Cond>
bool
sk_wait_event(sock *sk, long *timeo, Cond done) REQUIRES(sk->lock)
{
	// The caller has already run prepare_to_wait, so a wake-up that arrives between the check and
	// the sleep makes the task runnable again and is not lost.
	release_sock(sk);
	if (!done())
		*timeo = schedule_timeout(*timeo);
	lock_sock(sk);
	// The check above ran without the lock, so its answer may be stale by now.
	return done();
}

wait_queue_head *
sk_sleep(sock *sk)
{
	return &sk->wq->wait;
}

} // namespace

void
sk_stream_write_space(sock *sk)
{
	socket *sock = sk->sk_socket;
	if (!sock || !sk_stream_is_writeable(sk))
		return;
	socket_clear_flag(sock, SOCKET_NOSPACE);
	socket_waitq *wq = sk->wq;
	if (wq && waitqueue_active(&wq->wait))
		__wake_up(&wq->wait, TASK_INTERRUPTIBLE, 1,
			  reinterpret_cast<void *>(uintptr_t{POLLOUT | POLLWRNORM | POLLWRBAND}));
	if (wq && wq->fasync_list && !(sk->shutdown & SEND_SHUTDOWN))
		sock_wake_async(sock, 2, POLL_OUT);
}

// Called while the handshake is under way: a sock that is already established gets -EPIPE. The
// loop ends with 0 or with the first cause found, in the order error, state, time, signal.
int
sk_stream_wait_connect(sock *sk, long *timeo)
{
	wait_queue_entry wait;
	init_waitqueue_func_entry(&wait, get_current(), autoremove_wake_function);
	bool done;
	do {
		if (int err = sock_take_error(sk))
			return err;
		if (!connecting(sk))
			return -EPIPE;
		if (!*timeo)
			return -EAGAIN;
		if (signal_pending(get_current()))
			return static_cast<int>(interrupted(*timeo));
		prepare_to_wait(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
		sk->write_pending++;
		done = sk_wait_event(sk, timeo, [sk] { return !sk->err && connected(sk); });
		finish_wait(sk_sleep(sk), &wait);
		sk->write_pending--;
	} while (!done);
	return 0;
}

// Entering with send memory free means that the system, not the sock, ran short. No wake-up
// announces that, so the wait is a short random one of 2 to 21 ticks.
int
sk_stream_wait_memory(sock *sk, long *timeo)
{
	long vm_wait = 0;
	long current_timeo = *timeo;
	if (sk_stream_memory_free(sk))
		current_timeo = vm_wait = static_cast<long>(prandom_u32() % VM_WAIT_SPREAD) + 2;
	socket *sock = sk->sk_socket;
	wait_queue_entry wait;
	init_waitqueue_func_entry(&wait, get_current(), autoremove_wake_function);
	int err = 0;
	for (;;) {
		socket_set_flag(sock, SOCKET_ASYNC_NOSPACE);
		prepare_to_wait(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
		if (sk->err || (sk->shutdown & SEND_SHUTDOWN)) {
			err = -EPIPE;
			break;
		}
		if (!*timeo) {
			err = -EAGAIN;
			break;
		}
		if (signal_pending(get_current())) {
			err = static_cast<int>(interrupted(*timeo));
			break;
		}
		// Set again on each turn and cleared here, the flag stays set when the loop is left with
		// an error.
		socket_clear_flag(sock, SOCKET_ASYNC_NOSPACE);
		if (sk_stream_memory_free(sk) && !vm_wait)
			break;
		socket_set_flag(sock, SOCKET_NOSPACE);
		sk->write_pending++;
		sk_wait_event(sk, &current_timeo, [sk, vm_wait] {
			return sk->err || (sk->shutdown & SEND_SHUTDOWN) ||
			       (sk_stream_memory_free(sk) && !vm_wait);
		});
		sk->write_pending--;
		if (vm_wait) {
			// The short wait is taken from the caller's time.
			vm_wait -= current_timeo;
			// The remainder of the short sleep gives the time used. With 1000 ticks allowed, a
			// wait of 5 and 2 left over, 3 were used and 997 remain.
			current_timeo = *timeo;
			if (current_timeo != MAX_SCHEDULE_TIMEOUT) {
				current_timeo -= vm_wait;
				if (current_timeo < 0)
					current_timeo = 0;
			}
			vm_wait = 0;
		}
		*timeo = current_timeo;
	}
	finish_wait(sk_sleep(sk), &wait);
	return err;
}

void
sk_stream_wait_close(sock *sk, long timeout)
{
	if (!timeout)
		return;
	wait_queue_entry wait;
	init_waitqueue_func_entry(&wait, get_current(), autoremove_wake_function);
	do {
		prepare_to_wait(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
		if (sk_wait_event(sk, &timeout, [sk] { return !closing(sk); }))
			break;
	} while (!signal_pending(get_current()) && timeout);
	finish_wait(sk_sleep(sk), &wait);
}

// A pending error replaces -EPIPE and is consumed; SIGPIPE goes out just when -EPIPE remains.
int
sk_stream_error(sock *sk, unsigned flags, int err)
{
	if (err == -EPIPE) {
		if (int pending = sock_take_error(sk))
			err = pending;
	}
	if (err == -EPIPE && !(flags & MSG_NOSIGNAL))
		(void)send_sig(SIGPIPE, get_current(), 0);
	return err;
}

void
sk_stream_kill_queues(sock *sk) REQUIRES(sk->lock)
{
	skb_queue_purge(&sk->receive_queue);
	skb_queue_purge(&sk->error_queue);
	if (!skb_queue_empty(&sk->write_queue))
		warn_slowpath_null("net/core/stream", __LINE__);
	// Reclaim comes first, so that forward_alloc is tested after the unused reservation has been
	// given back.
	sk_mem_reclaim(sk);
	if (sk->wmem_queued || sk->forward_alloc)
		warn_slowpath_null("net/core/stream", __LINE__);
}

} // namespace kernel
