// The TCP metrics cache: per pair of local and remote address, what past connections learned
// about the path (smoothed RTT and its variation, slow-start threshold, congestion window,
// reordering), the peer's last timestamp, and the client side of Fast Open (the peer's MSS,
// its cookie, recent SYN losses). Closing connections save into it, new ones are seeded from
// it; the generic netlink family "tcp_metrics" lists and deletes its entries.
//
// Readers walk the table under RCU without a lock; writers take the metrics lock with bottom
// halves off. None of these sleep.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct dst;
struct inet_timewait_sock;
struct request_sock;
struct sock;
struct tcp_fastopen_cookie;

// The table size given at boot ("tcpmhash_entries="), 0 for the default.
extern unsigned tcpmhash_entries;

// At the end of a connection (LAST-ACK done, TIME-WAIT entered): folds what the connection
// measured into its destination's entry, unless tcp_no_metrics_save is set.
void tcp_metrics_save(sock *sk);
// When a connection becomes established: ssthresh, reordering and the first RTO from the
// destination's entry, and the initial congestion window.
void tcp_metrics_apply(sock *sk);

// The peer's last timestamp kept past the connection (for tcp_tw_recycle). True when an
// entry exists for the pair.
bool tcp_metrics_store_ts(sock *sk);
bool tcp_metrics_store_tw_ts(inet_timewait_sock *tw);
// Before an active open: a kept timestamp at most 60 s old becomes the socket's TS.Recent.
void tcp_fetch_timewait_stamp(sock *sk, dst *route);
// Whether the cache vouches for the peer of a request: with paws_check, that no kept
// timestamp of the last 60 s is newer than the SYN's; without it, that the peer was seen
// before with an RTT and a timestamp.
bool tcp_peer_is_proven(request_sock *req, dst *route, bool paws_check, bool syn_had_ts);

// The client's Fast Open data for the connection's destination: the MSS when one is kept,
// the cookie (length 0 when none was given yet), the count of SYNs with data lost in a row
// and the jiffies of the last (0 without losses). Without an entry nothing is written.
void tcp_fastopen_metrics_read(sock *sk, u16 *mss, tcp_fastopen_cookie *cookie,
			       int *syn_losses, unsigned long *last_loss);
// Records a SYN-ACK's MSS (0: keep) and cookie (null or len <= 0: keep), and either one more
// lost SYN with data or, when syn_lost is false, that such SYNs get through again.
void tcp_fastopen_metrics_write(sock *sk, u16 mss, const tcp_fastopen_cookie *cookie,
				bool syn_lost);

// TCP's start-up: the per-namespace tables and the netlink family. Sleeps.
void tcp_metrics_subsys_init();

} // namespace kernel
