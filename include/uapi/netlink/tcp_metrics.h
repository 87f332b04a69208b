// The generic netlink family "tcp_metrics" as user space sees it: its version, commands,
// the attributes of an entry and the metrics nested in one.
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr char TCP_METRICS_GENL_NAME[] = "tcp_metrics";
constexpr unsigned TCP_METRICS_GENL_VERSION = 1;

// Commands: get one entry (or dump them all), delete entries (all of them without a
// destination).
constexpr u8 TCP_METRICS_CMD_GET = 1;
constexpr u8 TCP_METRICS_CMD_DEL = 2;

// Attributes of an entry, and of a get or delete request.
constexpr u16 TCP_METRICS_ATTR_ADDR_IPV4 = 1;		// destination, network order
constexpr u16 TCP_METRICS_ATTR_ADDR_IPV6 = 2;		// destination, 16 bytes
constexpr u16 TCP_METRICS_ATTR_AGE = 3;			// u64 ms since the last update
constexpr u16 TCP_METRICS_ATTR_TW_TSVAL = 4;		// u32 the peer's last timestamp
constexpr u16 TCP_METRICS_ATTR_TW_TS_STAMP = 5;		// u32 s since it was kept
constexpr u16 TCP_METRICS_ATTR_VALS = 6;		// nested TCP_METRIC_* values
constexpr u16 TCP_METRICS_ATTR_FOPEN_MSS = 7;		// u16
constexpr u16 TCP_METRICS_ATTR_FOPEN_SYN_DROPS = 8;	// u16
constexpr u16 TCP_METRICS_ATTR_FOPEN_SYN_DROP_TS = 9;	// u64 ms since the last loss
constexpr u16 TCP_METRICS_ATTR_FOPEN_COOKIE = 10;	// the cookie's bytes
constexpr u16 TCP_METRICS_ATTR_SADDR_IPV4 = 11;		// source, network order
constexpr u16 TCP_METRICS_ATTR_SADDR_IPV6 = 12;		// source, 16 bytes
constexpr u16 TCP_METRICS_ATTR_MAX = TCP_METRICS_ATTR_SADDR_IPV6;

// The u32 values nested in TCP_METRICS_ATTR_VALS.
constexpr u16 TCP_METRIC_RTT = 1;		// ms, at least 1
constexpr u16 TCP_METRIC_RTTVAR = 2;		// ms, at least 1
constexpr u16 TCP_METRIC_SSTHRESH = 3;
constexpr u16 TCP_METRIC_CWND = 4;
constexpr u16 TCP_METRIC_REORDERING = 5;
constexpr u16 TCP_METRIC_RTT_US = 6;		// as kept
constexpr u16 TCP_METRIC_RTTVAR_US = 7;		// as kept

} // namespace kernel
