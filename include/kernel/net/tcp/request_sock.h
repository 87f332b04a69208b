// Embryonic connections of a listening sock: request_sock, the record a transport keeps for
// each connection request until the handshake completes, and the listener's request queue
// (the accept queue of completed requests and the table of pending ones, which the
// transport hashes and times). Transports append their own fields to request_sock.
//
// The queue's lock is bottom-half disabling on this one processor: the listener's timer and
// the receive softirq use the table while process context publishes and withdraws it.
#pragma once

#include <kernel/locking/spinlock.h>
#include <kernel/net/core/sock.h>
#include <kernel/types.h>

namespace kernel {

struct request_sock {
	sock_common common;
	request_sock *dl_next;		// hash chain, accept queue or reset list
	u16 mss;			// the peer's
	u8 num_retrans;
	u8 cookie_ts : 1;		// a SYN-cookie time stamp
	u8 num_timeout : 7;
	u32 window_clamp;		// the transport's
	u32 rcv_wnd;
	u32 ts_recent;
	unsigned long expires;		// jiffies
	const request_sock_ops *rsk_ops;
	sock *sk;			// the child once created
	u32 secid;
	u32 peer_secid;
};

// An INET request: the options of the SYN, what its SYN-ACK echoes, its firewall mark.
// inet_request_sock::opt_bits
constexpr u16 IREQ_SND_WSCALE = 0x000f;	// the peer's window scale
constexpr u16 IREQ_RCV_WSCALE = 0x00f0;	// own
constexpr unsigned IREQ_RCV_WSCALE_SHIFT = 4;
constexpr u16 IREQ_TSTAMP_OK = 0x0100;
constexpr u16 IREQ_SACK_OK = 0x0200;
constexpr u16 IREQ_WSCALE_OK = 0x0400;
constexpr u16 IREQ_ECN_OK = 0x0800;
constexpr u16 IREQ_ACKED = 0x1000;		// the final ACK came, no child made yet
constexpr u16 IREQ_NO_SRCCHECK = 0x2000;

struct ip_options_holder;

struct inet_request_sock {
	request_sock req;
	u16 opt_bits;
	ip_options_holder *ip_opts;	// the SYN's, to echo; owned
	u32 fw_mark;
};

// A TCP request.
struct tcp_request_sock {
	inet_request_sock ireq;
	sock *fo_listener;		// set only while a Fast Open child's handshake runs
	u32 irs;
	u32 iss;
	u32 synack_time;		// jiffies of the first SYN-ACK, or a cookie's echoed stamp
	u32 expect_seq;			// irs + 1, or past a Fast Open SYN's data
};

inline inet_request_sock *
inet_rsk(const request_sock *req)
{
	return reinterpret_cast<inet_request_sock *>(const_cast<request_sock *>(req));
}

inline tcp_request_sock *
tcp_rsk(const request_sock *req)
{
	return reinterpret_cast<tcp_request_sock *>(const_cast<request_sock *>(req));
}

// The table of pending requests: 24 bytes, then nr_table_entries chain heads.
struct listen_sock {
	u8 max_qlen_log;		// log2 of the table size, the queue-length limit
	u8 synflood_warned;
	int qlen;
	int qlen_young;
	int clock_hand;
	u32 hash_rnd;
	u32 nr_table_entries;
	request_sock *syn_table[];
};
#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(listen_sock) == 24, "the table's size is 24 bytes plus 4 per entry");
#endif

// Requests of a Fast Open listener whose child was reset, kept until the transport expires
// them so that they still count against the limit.
struct fastopen_queue {
	request_sock *rskq_rst_head;
	request_sock *rskq_rst_tail;
	int qlen;
	int max_qlen;
	spinlock lock;
};

struct request_sock_queue {
	request_sock *rskq_accept_head;
	request_sock *rskq_accept_tail;
	u8 rskq_defer_accept;
	listen_sock *listen_opt;
	fastopen_queue *fastopenq;	// null when Fast Open is off for the listener
};

// The transport's setting "tcp_max_syn_backlog": no listener's table is sized above it.
extern int sysctl_max_syn_backlog;

// Runs the transport's destructor and gives the record back to its cache.
void reqsk_free(request_sock *req);

// A table for a listener of this backlog (between 8 and the setting, rounded to the power
// of two above): 0 or -ENOMEM. Process context; may sleep.
[[nodiscard]] int reqsk_listen_queue_alloc(request_sock_queue *queue, int backlog);
// Frees a table taken out of its queue.
void reqsk_listen_queue_free(listen_sock *table);
// Takes the table out of the queue, frees every request left in it, then the table.
void reqsk_listen_queue_destroy(request_sock_queue *queue);

} // namespace kernel
