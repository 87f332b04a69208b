// TCP as user space sees it: the header (RFC 793), the option level and option numbers, the
// header's option kinds, and the connection-info record TCP_INFO returns.
#pragma once

#include <kernel/types.h>

namespace kernel {

// All fields in network order; off_flags holds the data offset (words) in its top 4 bits,
// the reserved bits, then the eight flag bits.
struct tcphdr {
	u16 source;
	u16 dest;
	u32 seq;
	u32 ack_seq;
	u16 off_flags;
	u16 window;
	u16 check;
	u16 urg_ptr;
};
static_assert(sizeof(tcphdr) == 20);
static_assert(__builtin_offsetof(tcphdr, off_flags) == 12);
static_assert(__builtin_offsetof(tcphdr, check) == 16);

// Flag bits of the header's low byte.
constexpr u8 TCPHDR_FIN = 0x01;
constexpr u8 TCPHDR_SYN = 0x02;
constexpr u8 TCPHDR_RST = 0x04;
constexpr u8 TCPHDR_PSH = 0x08;
constexpr u8 TCPHDR_ACK = 0x10;
constexpr u8 TCPHDR_URG = 0x20;
constexpr u8 TCPHDR_ECE = 0x40;
constexpr u8 TCPHDR_CWR = 0x80;

// Option kinds and their lengths.
constexpr u8 TCPOPT_EOL = 0;
constexpr u8 TCPOPT_NOP = 1;
constexpr u8 TCPOPT_MSS = 2;
constexpr u8 TCPOPT_WINDOW = 3;
constexpr u8 TCPOPT_SACK_PERM = 4;
constexpr u8 TCPOPT_SACK = 5;
constexpr u8 TCPOPT_TIMESTAMP = 8;
constexpr u8 TCPOPT_EXP = 254;
constexpr u16 TCPOPT_FASTOPEN_MAGIC = 0xF989;
constexpr u8 TCPOLEN_MSS = 4;
constexpr u8 TCPOLEN_WINDOW = 3;
constexpr u8 TCPOLEN_SACK_PERM = 2;
constexpr u8 TCPOLEN_TIMESTAMP = 10;
constexpr u8 TCPOLEN_SACK_BASE = 2;
constexpr u8 TCPOLEN_SACK_PERBLOCK = 8;
constexpr u8 TCPOLEN_EXP_FASTOPEN_BASE = 4;

constexpr int SOL_TCP = 6;

// Options of level SOL_TCP.
constexpr int TCP_NODELAY = 1;
constexpr int TCP_MAXSEG = 2;
constexpr int TCP_CORK = 3;
constexpr int TCP_KEEPIDLE = 4;
constexpr int TCP_KEEPINTVL = 5;
constexpr int TCP_KEEPCNT = 6;
constexpr int TCP_SYNCNT = 7;
constexpr int TCP_LINGER2 = 8;
constexpr int TCP_DEFER_ACCEPT = 9;
constexpr int TCP_WINDOW_CLAMP = 10;
constexpr int TCP_INFO = 11;
constexpr int TCP_QUICKACK = 12;
constexpr int TCP_CONGESTION = 13;
constexpr int TCP_THIN_LINEAR_TIMEOUTS = 16;
constexpr int TCP_THIN_DUPACK = 17;
constexpr int TCP_USER_TIMEOUT = 18;
constexpr int TCP_REPAIR = 19;
constexpr int TCP_REPAIR_QUEUE = 20;
constexpr int TCP_QUEUE_SEQ = 21;
constexpr int TCP_REPAIR_OPTIONS = 22;
constexpr int TCP_FASTOPEN = 23;
constexpr int TCP_TIMESTAMP = 24;
constexpr int TCP_NOTSENT_LOWAT = 25;

// Queues TCP_REPAIR_QUEUE names.
constexpr int TCP_NO_QUEUE = 0;
constexpr int TCP_RECV_QUEUE = 1;
constexpr int TCP_SEND_QUEUE = 2;

// Codes of the TCP_REPAIR_OPTIONS records.
constexpr u32 TCPOPT_REPAIR_MSS = 2;
constexpr u32 TCPOPT_REPAIR_WINDOW = 3;
constexpr u32 TCPOPT_REPAIR_SACK_PERM = 4;
constexpr u32 TCPOPT_REPAIR_TIMESTAMP = 8;

struct tcp_repair_opt {
	u32 opt_code;
	u32 opt_val;
};
static_assert(sizeof(tcp_repair_opt) == 8);

// Connection states, as TCP_INFO and the listings show them.
enum tcp_state_number : u8 {
	TCP_ESTABLISHED = 1,
	TCP_SYN_SENT = 2,
	TCP_SYN_RECV = 3,
	TCP_FIN_WAIT1 = 4,
	TCP_FIN_WAIT2 = 5,
	TCP_TIME_WAIT = 6,
	TCP_CLOSE = 7,
	TCP_CLOSE_WAIT = 8,
	TCP_LAST_ACK = 9,
	TCP_LISTEN = 10,
	TCP_CLOSING = 11,
	TCP_MAX_STATES = 12,
};

// Congestion states of tcp_info::ca_state.
constexpr u8 TCP_CA_OPEN = 0;
constexpr u8 TCP_CA_DISORDER = 1;
constexpr u8 TCP_CA_CWR = 2;
constexpr u8 TCP_CA_RECOVERY = 3;
constexpr u8 TCP_CA_LOSS = 4;

// tcp_info::options bits.
constexpr u8 TCPI_OPT_TIMESTAMPS = 0x01;
constexpr u8 TCPI_OPT_SACK = 0x02;
constexpr u8 TCPI_OPT_WSCALE = 0x04;
constexpr u8 TCPI_OPT_ECN = 0x08;
constexpr u8 TCPI_OPT_ECN_SEEN = 0x10;
constexpr u8 TCPI_OPT_SYN_DATA = 0x20;

// The TCP_INFO record, in host order; times in microseconds or milliseconds as named.
struct tcp_info {
	u8 state;
	u8 ca_state;
	u8 retransmits;
	u8 probes;
	u8 backoff;
	u8 options;
	u8 wscale;		// low 4 bits the peer's shift, high 4 bits our own
	u8 pad;
	u32 rto_us;
	u32 ato_us;
	u32 snd_mss;
	u32 rcv_mss;
	u32 unacked;		// LISTEN: accept-queue length
	u32 sacked;		// LISTEN: accept-queue limit
	u32 lost;
	u32 retrans;
	u32 fackets;
	u32 last_data_sent_ms;
	u32 last_ack_sent_ms;	// always 0
	u32 last_data_recv_ms;
	u32 last_ack_recv_ms;
	u32 pmtu;
	u32 rcv_ssthresh;
	u32 rtt_us;
	u32 rttvar_us;
	u32 snd_ssthresh;
	u32 snd_cwnd;
	u32 advmss;
	u32 reordering;
	u32 rcv_rtt_us;
	u32 rcv_space;
	u32 total_retrans;
	u64 pacing_rate;
	u64 max_pacing_rate;
};
static_assert(sizeof(tcp_info) == 120);
static_assert(__builtin_offsetof(tcp_info, rto_us) == 8);
static_assert(__builtin_offsetof(tcp_info, last_data_sent_ms) == 44);
static_assert(__builtin_offsetof(tcp_info, pmtu) == 60);
static_assert(__builtin_offsetof(tcp_info, snd_cwnd) == 80);
static_assert(__builtin_offsetof(tcp_info, total_retrans) == 100);
static_assert(__builtin_offsetof(tcp_info, pacing_rate) == 104);
static_assert(__builtin_offsetof(tcp_info, max_pacing_rate) == 112);

} // namespace kernel
