// The board side of the IPsec host-peer test (tests/system/xfrm/ipsec_peer.py), against
// the test image's address plan:
//
//   xfrm_peer send ADDR PORT COUNT [DIR,ACTION]
//       sends COUNT 16-byte datagrams from one socket, first giving it the per-socket
//       policy DIR,ACTION (each 0 or 1) when asked, and prints each run of equal results
//       as "sendto RESULT xN" (the byte count, or the negative error)
//   xfrm_peer send-apart ADDR PORT COUNT
//       the same, each datagram from a socket of its own, all kept open to the end: packets
//       held for a state then wait on no one socket's send buffer
//   xfrm_peer encap PORT INNER COUNT
//       binds PORT with ESP-in-UDP encapsulation (no marker) and the bypass policies a key
//       daemon's socket has, and INNER plainly; prints "udp PORT LEN FIRST FROM" for each
//       of up to COUNT datagrams either socket receives (5 s of quiet ends it)
#include <uapi/in.h>
#include <uapi/poll.h>
#include <uapi/sockaddr.h>
#include <uapi/socket.h>
#include <uapi/udp.h>
#include <usr/inet_address.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

u8 buffer[2048];

long
udp_socket()
{
	return sys_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
}

// The plan's key manager compiles two bytes, direction and action, into a socket policy.
long
socket_policy(long fd, u8 dir, u8 action)
{
	u8 data[2] = {dir, action};
	return sys_setsockopt(fd, SOL_IP, IP_XFRM_POLICY, data, sizeof(data));
}

constexpr long apart_max = 200;

int
send(u32 addr, long port, long count, const char *policy, bool apart)
{
	if (apart && (count < 0 || count > apart_max)) {
		print("error count %ld\n", count);
		return 1;
	}
	long fds[apart_max];
	long fd = udp_socket();
	if (fd < 0) {
		print("error socket %ld\n", fd);
		return 1;
	}
	if (policy) {
		const bool well_formed = policy[0] >= '0' && policy[0] <= '1' && policy[1] == ',' &&
					 policy[2] >= '0' && policy[2] <= '1' && !policy[3];
		const long err = well_formed ? socket_policy(fd, u8(policy[0] - '0'),
							    u8(policy[2] - '0'))
					     : -1;
		if (err < 0) {
			print("error policy %ld\n", err);
			return 1;
		}
	}
	const sockaddr_in to = inet_address(addr, port);
	for (long i = 0; i < 16; i++)
		buffer[i] = u8(0x40 + i);
	long last = 0, run = 0;
	for (long n = 0; n < count; n++) {
		if (apart && n) {
			fd = udp_socket();
			if (fd < 0) {
				print("error socket %ld\n", fd);
				return 1;
			}
		}
		if (apart)
			fds[n] = fd;
		const long sent = sys_sendto(fd, buffer, 16, 0, &to, sizeof(to));
		if (run && sent != last) {
			print("sendto %ld x%ld\n", last, run);
			run = 0;
		}
		last = sent;
		run++;
	}
	if (run)
		print("sendto %ld x%ld\n", last, run);
	if (!apart)
		(void)sys_close(fd);
	for (long n = 0; apart && n < count; n++)
		(void)sys_close(fds[n]);
	return 0;
}

long
bound(long port)
{
	const long fd = udp_socket();
	const sockaddr_in any = inet_address(0, u16(port));
	if (fd < 0 || sys_bind(fd, &any, sizeof(any)) < 0)
		return -1;
	return fd;
}

int
encap(long port, long inner, long count)
{
	const long outer_fd = bound(port);
	const long inner_fd = bound(inner);
	const int type = UDP_ENCAP_ESPINUDP;
	if (outer_fd < 0 || inner_fd < 0 ||
	    sys_setsockopt(outer_fd, SOL_UDP, UDP_ENCAP, &type, sizeof(type)) < 0 ||
	    socket_policy(outer_fd, 0, 0) < 0 || socket_policy(outer_fd, 1, 0) < 0) {
		print("error encap socket\n");
		return 1;
	}
	print("listening\n");
	print_flush();
	pollfd p[2] = {{int(outer_fd), short(POLLIN), 0}, {int(inner_fd), short(POLLIN), 0}};
	const long ports[2] = {port, inner};
	for (long n = 0; n < count;) {
		if (sys_poll(p, 2, 5000) <= 0)
			break;
		for (int i = 0; i < 2; i++) {
			if (!(p[i].revents & POLLIN))
				continue;
			sockaddr_in from = {};
			int from_len = sizeof(from);
			const long got = sys_recvfrom(p[i].fd, buffer, sizeof buffer, 0, &from,
						      &from_len);
			print("udp %ld %ld %u %u.%u.%u.%u\n", ports[i], got, got > 0 ? buffer[0] : 0,
			      from.sin_addr[0], from.sin_addr[1], from.sin_addr[2], from.sin_addr[3]);
			print_flush();
			n++;
		}
	}
	(void)sys_close(outer_fd);
	(void)sys_close(inner_fd);
	return 0;
}

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	int status = 2;
	u32 addr;
	if ((argc == 5 || argc == 6) && text_equal(argv[1], "send") &&
	    parse_inet_address(argv[2], &addr))
		status = send(addr, text_decimal(argv[3]), text_decimal(argv[4]),
			      argc == 6 ? argv[5] : nullptr, false);
	else if (argc == 5 && text_equal(argv[1], "send-apart") &&
		 parse_inet_address(argv[2], &addr))
		status = send(addr, text_decimal(argv[3]), text_decimal(argv[4]), nullptr, true);
	else if (argc == 5 && text_equal(argv[1], "encap"))
		status = encap(text_decimal(argv[2]), text_decimal(argv[3]), text_decimal(argv[4]));
	else
		print("usage: xfrm_peer send ADDR PORT COUNT [DIR,ACTION] | "
		      "send-apart ADDR PORT COUNT | encap PORT INNER COUNT\n");
	print_flush();
	return status;
}
