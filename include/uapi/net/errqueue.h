// What a socket's error queue delivers to user space: the extended-error record, its
// origins, the IPv4 form of the record's control message and the report types of transmit
// time stamps.
#pragma once

#include <kernel/types.h>
#include <uapi/net/sockaddr.h>

namespace kernel {

struct sock_extended_err {
	u32 ee_errno;
	u8 ee_origin;
	u8 ee_type;
	u8 ee_code;
	u8 ee_pad;
	u32 ee_info;
	u32 ee_data;
};
static_assert(sizeof(sock_extended_err) == 16);
static_assert(__builtin_offsetof(sock_extended_err, ee_info) == 8);

// The data of an IPv4 IP_RECVERR control message: the record, then who reported the error
// (for ICMP errors the sender of the ICMP message, else family AF_UNSPEC and zeros).
struct ip_recverr_data {
	sock_extended_err ee;
	sockaddr_in offender;
};
static_assert(sizeof(ip_recverr_data) == 32);

// The IPv6 form (level 41, IPV6_RECVERR): the record, then the offender.
struct ipv6_recverr_data {
	sock_extended_err ee;
	sockaddr_in6 offender;
};
static_assert(sizeof(ipv6_recverr_data) == 44);

// ee_origin: a locally detected error, a received ICMP error, a transmit time stamp.
constexpr u8 SO_EE_ORIGIN_NONE = 0;
constexpr u8 SO_EE_ORIGIN_LOCAL = 1;
constexpr u8 SO_EE_ORIGIN_ICMP = 2;
constexpr u8 SO_EE_ORIGIN_ICMP6 = 3;
constexpr u8 SO_EE_ORIGIN_TIMESTAMPING = 4;

// ee_info of a time-stamp report: sent by the device, queued for transmission, acknowledged.
constexpr u32 SCM_TSTAMP_SND = 0;
constexpr u32 SCM_TSTAMP_SCHED = 1;
constexpr u32 SCM_TSTAMP_ACK = 2;

} // namespace kernel
