// What a socket's error queue delivers to user space: the extended-error record and the
// origin and report types of transmit time stamps.
#pragma once

#include <kernel/types.h>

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

constexpr u8 SO_EE_ORIGIN_TIMESTAMPING = 4;

// ee_info of a time-stamp report: sent by the device, queued for transmission, acknowledged.
constexpr u32 SCM_TSTAMP_SND = 0;
constexpr u32 SCM_TSTAMP_SCHED = 1;
constexpr u32 SCM_TSTAMP_ACK = 2;

} // namespace kernel
