// Time stamps of sockets: switching receive stamping on, the last receive time behind the
// families' stamp ioctls, the stamps and other ancillary data a receive attaches as
// control messages, and the marks and keys of transmit stamp requests.
#include <kernel/errno.h>
#include <kernel/net/core/net.h>
#include <kernel/net/core/scm.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/net/core/socket.h>
#include <kernel/time/time.h>
#include <kernel/time/timekeeping.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/time.h>

namespace kernel {

namespace {

constexpr u8 TCP_PROTOCOL = 6;

// Rounded down, so that the "never" stamp of -1 s reads as -1 seconds.
timespec
stamp_to_timespec(ktime_t t)
{
	return ns_to_timespec(t);
}

timeval
stamp_to_timeval(ktime_t t)
{
	return ns_to_timeval(t);
}

// Reading the stamp also switches stamping on, so a first call can return -ENOENT while later ones
// succeed. A stamp of -1000000000 ns reads as second -1, meaning nothing was received yet.
int
sock_get_stamp(sock *sk, user_ptr<void> where, bool ns)
{
	if (!sock_flag(sk, SOCK_TIMESTAMP))
		sock_timestamp_enable(sk, SOCK_TIMESTAMP);
	timespec ts = stamp_to_timespec(sk->stamp);
	if (ts.tv_sec == -1)
		return -ENOENT;
	// A zero stamp is left behind when the last received buffer carried none; the current time is
	// stored and reported instead.
	if (ts.tv_sec == 0) {
		sk->stamp = ktime_get_real();
		ts = stamp_to_timespec(sk->stamp);
	}
	if (ns)
		return copy_to_user(where, &ts, sizeof ts) ? -EFAULT : 0;
	// Nanoseconds are cut down, not rounded: 1999 ns become 1 microsecond.
	const timeval tv = {ts.tv_sec, ts.tv_nsec / 1000};
	return copy_to_user(where, &tv, sizeof tv) ? -EFAULT : 0;
}

// True does not promise a message: SOF_TIMESTAMPING_RX_SOFTWARE alone is enough here, though
// __sock_recv_timestamp may then attach nothing.
bool
wants_receive_stamp(const sock *sk, const sk_buff *skb)
{
	return sock_flag(sk, SOCK_RCVTSTAMP) || (sk->tsflags & SOF_TIMESTAMPING_RX_SOFTWARE) ||
	       (skb->stamp && (sk->tsflags & SOF_TIMESTAMPING_SOFTWARE)) ||
	       (skb_shinfo(const_cast<sk_buff *>(skb))->hw_stamp &&
		(sk->tsflags & SOF_TIMESTAMPING_RAW_HARDWARE));
}

} // namespace

void
sock_timestamp_enable(sock *sk, int flag)
{
	const auto bit = sock_flag_bit(flag);
	if (sock_flag(sk, bit))
		return;
	// Must be read before the flag is set. Two flags share one count on the global switch, so a
	// sock that has either of them already must not raise it again.
	const bool counted = sock_flag(sk, SOCK_TIMESTAMP) ||
			     sock_flag(sk, SOCK_TIMESTAMPING_RX_SOFTWARE);
	sock_set_flag(sk, bit);
	if (!counted)
		net_enable_timestamp();
}

int
sock_get_timestamp(sock *sk, user_ptr<void> where)
{
	return sock_get_stamp(sk, where, false);
}

int
sock_get_timestampns(sock *sk, user_ptr<void> where)
{
	return sock_get_stamp(sk, where, true);
}

// The bits are added to what the caller already has there; a sock with no transmit flags leaves it
// as it was.
void
__sock_tx_timestamp(const sock *sk, u8 *tx_marks)
{
	u8 flags = 0;
	if (sk->tsflags & SOF_TIMESTAMPING_TX_HARDWARE)
		flags |= 0x1;
	if (sk->tsflags & SOF_TIMESTAMPING_TX_SOFTWARE)
		flags |= 0x2;
	if (sk->tsflags & SOF_TIMESTAMPING_TX_SCHED)
		flags |= 0x40;
	if (sk->tsflags & SOF_TIMESTAMPING_TX_ACK)
		flags |= 0x80;
	*tx_marks |= flags;
}

u32
sock_tstamp_key(const struct sock *sk, const sk_buff *skb)
{
	if (!(sk->tsflags & SOF_TIMESTAMPING_OPT_ID))
		return 0;
	u32 key = skb_shinfo(const_cast<sk_buff *>(skb))->stamp_key;
	// Stream keys are made relative to tskey, in arithmetic that survives a wrap: 10 minus
	// 0xfffffff6 gives 20.
	if (sk->protocol == TCP_PROTOCOL && sk->type == SOCK_STREAM)
		key -= sk->tskey;
	return key;
}

void
__sock_recv_timestamp(msghdr *msg, sock *sk, sk_buff *skb)
{
	if (sock_flag(sk, SOCK_RCVTSTAMP)) {
		// Stamped late if it arrived without one, and stored in the buffer so that the software
		// slot below reports the same time.
		if (!skb->stamp)
			skb->stamp = ktime_get_real();
		if (sock_flag(sk, SOCK_RCVTSTAMPNS)) {
			const timespec ts = stamp_to_timespec(skb->stamp);
			(void)put_cmsg(msg, SOL_SOCKET, SCM_TIMESTAMPNS, sizeof ts, &ts);
		} else {
			const timeval tv = stamp_to_timeval(skb->stamp);
			(void)put_cmsg(msg, SOL_SOCKET, SCM_TIMESTAMP, sizeof tv, &tv);
		}
	}
	// Slot 0 is software and slot 2 hardware; slot 1 is never filled. All three are sent, with
	// unused ones as zero.
	timespec pairs[3] = {};
	bool filled = false;
	if ((sk->tsflags & SOF_TIMESTAMPING_SOFTWARE) && skb->stamp) {
		pairs[0] = stamp_to_timespec(skb->stamp);
		filled = true;
	}
	const u64 hw = skb_shinfo(skb)->hw_stamp;
	if ((sk->tsflags & SOF_TIMESTAMPING_RAW_HARDWARE) && hw) {
		pairs[2] = stamp_to_timespec(ktime_t(hw));
		filled = true;
	}
	if (filled)
		(void)put_cmsg(msg, SOL_SOCKET, SCM_TIMESTAMPING, sizeof pairs, pairs);
}

void
__sock_recv_wifi_status(msghdr *msg, sock *sk, sk_buff *skb)
{
	// Without a valid status nothing is sent, so a 0 received means "not acknowledged" and not
	// "unknown".
	if (!sock_flag(sk, SOCK_WIFI_STATUS) || !skb->wifi_ack_valid)
		return;
	const int ack = skb->wifi_ack ? 1 : 0;
	(void)put_cmsg(msg, SOL_SOCKET, SCM_WIFI_STATUS, sizeof ack, &ack);
}

// When no message is wanted, the stamp is kept in the sock for sock_get_stamp, even if it is zero.
void
sock_recv_timestamp(msghdr *msg, sock *sk, sk_buff *skb)
{
	if (wants_receive_stamp(sk, skb))
		__sock_recv_timestamp(msg, sk, skb);
	else
		sk->stamp = skb->stamp;
}

void
__sock_recv_ts_and_drops(msghdr *msg, sock *sk, sk_buff *skb)
{
	sock_recv_timestamp(msg, sk, skb);
	__sock_recv_wifi_status(msg, sk, skb);
	// The mark holds the drop count from when the buffer was queued; zero drops send no message.
	if (sock_flag(sk, SOCK_RXQ_OVFL) && skb->mark)
		(void)put_cmsg(msg, SOL_SOCKET, SO_RXQ_OVFL, sizeof skb->mark, &skb->mark);
}

} // namespace kernel
