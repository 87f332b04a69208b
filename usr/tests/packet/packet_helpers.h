// What the packet-socket programs share: byte order of protocols, interface flag changes
// by ioctl, and a packet socket opened and bound in one step.
#pragma once

#include <uapi/errno.h>
#include <kernel/types.h>
#include <uapi/net/if.h>
#include <uapi/net/if_packet.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>
#include <usr/interface.h>
#include <usr/syscalls.h>

namespace packet_test {

using namespace kernel;

// A protocol number as sockaddr_ll and socket() take it: network byte order.
constexpr u16
net16(u16 host)
{
	return u16((host >> 8) | (host << 8));
}

inline sockaddr_ll
link_address(int ifindex, u16 protocol_host)
{
	sockaddr_ll a = {};
	a.sll_family = AF_PACKET;
	a.sll_protocol = net16(protocol_host);
	a.sll_ifindex = ifindex;
	return a;
}

// A packet socket of the type for the protocol (host order), bound to the interface when
// ifindex > 0: the descriptor or a negative error.
inline long
packet_socket(int type, u16 protocol_host, int ifindex)
{
	const long fd = sys_socket(AF_PACKET, type, net16(protocol_host));
	if (fd < 0 || ifindex <= 0)
		return fd;
	sockaddr_ll a = link_address(ifindex, protocol_host);
	const long err = sys_bind(fd, &a, sizeof a);
	if (err < 0) {
		(void)sys_close(fd);
		return err;
	}
	return fd;
}

} // namespace packet_test
