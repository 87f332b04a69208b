// Socket-level options (SOL_SOCKET) every family shares, the receive time stamps and
// other ancillary data a receive attaches, the last-receive-time query behind the
// families' time-stamp ioctls, transmit time-stamp requests and the error-queue receive.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct msghdr;
struct sk_buff;
struct sock;
struct socket;

// 0 or a negative error (-ENOPROTOOPT for an option not known here).
[[nodiscard]] int sock_setsockopt(socket *sock, int level, int optname, user_ptr<const void> optval,
				  unsigned optlen);
[[nodiscard]] int sock_getsockopt(socket *sock, int level, int optname, user_ptr<void> optval,
				  user_ptr<int> optlen);

// The last receive time as {seconds, micro- or nanoseconds}: 0, -ENOENT (nothing received
// yet), -EFAULT. Turns receive stamping on.
[[nodiscard]] int sock_get_timestamp(sock *sk, user_ptr<void> where);
[[nodiscard]] int sock_get_timestampns(sock *sk, user_ptr<void> where);
// SO_TIMESTAMPING's flags: 0, or -EINVAL for unknown bits or an identifier key asked of a
// TCP stream that is not established. A newly asked key starts at TCP's first
// unacknowledged byte (0 for other socks).
[[nodiscard]] int sock_set_timestamping(sock *sk, int val);
// Sets SOCK_TIMESTAMP or SOCK_TIMESTAMPING_RX_SOFTWARE, counting a new user of stamping.
void sock_timestamp_enable(sock *sk, int flag);
// The transmit-stamp marks the sock asked for, or-ed into *tx_marks.
void __sock_tx_timestamp(const sock *sk, u8 *tx_marks);

// Receive ancillary data (SO_TIMESTAMP*, SO_WIFI_STATUS, SO_RXQ_OVFL).
void __sock_recv_timestamp(msghdr *msg, sock *sk, sk_buff *skb);
void __sock_recv_wifi_status(msghdr *msg, sock *sk, sk_buff *skb);
void __sock_recv_ts_and_drops(msghdr *msg, sock *sk, sk_buff *skb);
// The receive stamp when the sock wants one, else only the sock's last receive time.
void sock_recv_timestamp(msghdr *msg, sock *sk, sk_buff *skb);
// One buffer of the error queue with its extended-error record as a (level, type)
// control message: bytes copied, -EAGAIN when the queue is empty, -EFAULT.
[[nodiscard]] int sock_recv_errqueue(sock *sk, msghdr *msg, int len, int level, int type);
// The oldest error-queue buffer, or null; the next one's errno becomes the sock's error.
[[nodiscard]] sk_buff *sock_dequeue_err_skb(sock *sk);
// Fills the control block of an ICMP or local error report: the extended-error record,
// where the offender's address stands from the network header, and its port.
void skb_err_fill(sk_buff *skb, int err, u8 origin, u8 type, u8 code, u32 info, u16 addr_offset,
		  u16 port);
// Copies a report's payload, cut to len (MSG_TRUNC then), and its receive stamp: the
// bytes copied, or an error with the report freed.
[[nodiscard]] int sock_report_copy(sock *sk, msghdr *msg, int len, sk_buff *skb);
// Queues an error report on the sock, freeing it when the queue has no room.
void sock_queue_err_or_free(sock *sk, sk_buff *skb);

// The classic-filter side of SO_ATTACH_FILTER, SO_DETACH_FILTER and SO_GET_FILTER: 0 or
// an error; the program's length in instructions (0 without one), or an error.
struct sock_fprog_user;
[[nodiscard]] int sk_attach_filter(const sock_fprog_user *fprog, sock *sk);
[[nodiscard]] int sk_detach_filter(sock *sk);
[[nodiscard]] int sk_filter_copy_to_user(sock *sk, user_ptr<void> where, unsigned len);

} // namespace kernel
