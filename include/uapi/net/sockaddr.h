// The IPv4 and IPv6 socket addresses as user space passes them (RFC 3493 layout). Port, flow
// information and address are in network byte order; family and scope in host order.
#pragma once

#include <kernel/types.h>

namespace kernel {

enum : u16 {
	AF_INET = 2,
	AF_INET6 = 10,
};

struct sockaddr_in {
	u16 sin_family;
	u16 sin_port;
	u8 sin_addr[4];
	u8 sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16);

struct sockaddr_in6 {
	u16 sin6_family;
	u16 sin6_port;
	u32 sin6_flowinfo;
	u8 sin6_addr[16];
	u32 sin6_scope_id;
};
static_assert(sizeof(sockaddr_in6) == 28);

} // namespace kernel
