// The board side of the IPsec host-peer test (tests/system/xfrm/ipsec_peer.py), against
// the test image's address plan:
//
// ADDR is dotted IPv4 or IPv6 as 32 hex digits; the socket takes the address's family.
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
//   xfrm_peer recv6 PORT COUNT
//       binds [::]:PORT and prints "dgram LEN FROM" (FROM in 32 hex digits) for each of up
//       to COUNT datagrams (5 s of quiet ends it)
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/fs/poll.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/net/udp.h>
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

// A destination of either family, as parsed from the command line.
struct destination {
	bool v6;
	sockaddr_in to4;
	sockaddr_in6 to6;
};

bool
parse_destination(const char *text, long port, destination *d)
{
	u32 addr;
	*d = {};
	if (parse_inet_address(text, &addr)) {
		d->to4 = inet_address(addr, u16(port));
		return true;
	}
	d->v6 = true;
	d->to6.sin6_family = AF_INET6;
	d->to6.sin6_port = u16((port >> 8 & 0xff) | (port & 0xff) << 8);
	return parse_hex_address(text, d->to6.sin6_addr);
}

long
udp_socket(bool v6)
{
	return sys_socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
}

// The plan's key manager compiles two bytes, direction and action, into a socket policy.
long
socket_policy(long fd, bool v6, u8 dir, u8 action)
{
	u8 data[2] = {dir, action};
	return v6 ? sys_setsockopt(fd, SOL_IPV6, IPV6_XFRM_POLICY, data, sizeof(data))
		  : sys_setsockopt(fd, SOL_IP, IP_XFRM_POLICY, data, sizeof(data));
}

long
send_to(long fd, const destination &d)
{
	return d.v6 ? sys_sendto(fd, buffer, 16, 0, &d.to6, sizeof(d.to6))
		    : sys_sendto(fd, buffer, 16, 0, &d.to4, sizeof(d.to4));
}

constexpr long apart_max = 200;

int
send(const destination &to, long count, const char *policy, bool apart)
{
	if (apart && (count < 0 || count > apart_max)) {
		print("error count %ld\n", count);
		return 1;
	}
	long fds[apart_max];
	long fd = udp_socket(to.v6);
	if (fd < 0) {
		print("error socket %ld\n", fd);
		return 1;
	}
	if (policy) {
		const bool well_formed = policy[0] >= '0' && policy[0] <= '1' && policy[1] == ',' &&
					 policy[2] >= '0' && policy[2] <= '1' && !policy[3];
		const long err = well_formed ? socket_policy(fd, to.v6, u8(policy[0] - '0'),
							    u8(policy[2] - '0'))
					     : -1;
		if (err < 0) {
			print("error policy %ld\n", err);
			return 1;
		}
	}
	for (long i = 0; i < 16; i++)
		buffer[i] = u8(0x40 + i);
	long last = 0, run = 0;
	for (long n = 0; n < count; n++) {
		if (apart && n) {
			fd = udp_socket(to.v6);
			if (fd < 0) {
				print("error socket %ld\n", fd);
				return 1;
			}
		}
		if (apart)
			fds[n] = fd;
		const long sent = send_to(fd, to);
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
	const long fd = udp_socket(false);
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
	    socket_policy(outer_fd, false, 0, 0) < 0 ||
	    socket_policy(outer_fd, false, 1, 0) < 0) {
		print("error encap socket\n");
		return 1;
	}
	print("listening\n");
	print_flush();
	pollfd p[2] = {{int(outer_fd), short(POLLIN), 0}, {int(inner_fd), short(POLLIN), 0}};
	const long ports[2] = {port, inner};
	// The first datagram may wait for a loaded host to start its sender; 5 s of quiet
	// after one ends the run.
	for (long n = 0; n < count;) {
		if (sys_poll(p, 2, n ? 5000 : 60000) <= 0)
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

int
recv6(long port, long count)
{
	const long fd = udp_socket(true);
	sockaddr_in6 any = {};
	any.sin6_family = AF_INET6;
	any.sin6_port = u16((port >> 8 & 0xff) | (port & 0xff) << 8);
	if (fd < 0 || sys_bind(fd, &any, sizeof(any)) < 0) {
		print("error socket\n");
		return 1;
	}
	print("listening\n");
	print_flush();
	pollfd p = {int(fd), short(POLLIN), 0};
	// The first datagram may wait for a loaded host to start its sender; a pause of 5 s
	// after one ends the run (the host may send fewer than count on purpose).
	for (long n = 0; n < count && sys_poll(&p, 1, n ? 5000 : 60000) > 0; n++) {
		sockaddr_in6 from = {};
		int from_len = sizeof(from);
		const long got = sys_recvfrom(fd, buffer, sizeof buffer, 0, &from, &from_len);
		print("dgram %ld ", got);
		for (const u8 b : from.sin6_addr)
			print("%02x", unsigned(b));
		print("\n");
		print_flush();
	}
	(void)sys_close(fd);
	return 0;
}

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	int status = 2;
	destination to;
	if ((argc == 5 || argc == 6) && text_equal(argv[1], "send") &&
	    parse_destination(argv[2], text_decimal(argv[3]), &to))
		status = send(to, text_decimal(argv[4]), argc == 6 ? argv[5] : nullptr, false);
	else if (argc == 5 && text_equal(argv[1], "send-apart") &&
		 parse_destination(argv[2], text_decimal(argv[3]), &to))
		status = send(to, text_decimal(argv[4]), nullptr, true);
	else if (argc == 5 && text_equal(argv[1], "encap"))
		status = encap(text_decimal(argv[2]), text_decimal(argv[3]), text_decimal(argv[4]));
	else if (argc == 4 && text_equal(argv[1], "recv6"))
		status = recv6(text_decimal(argv[2]), text_decimal(argv[3]));
	else
		print("usage: xfrm_peer send ADDR PORT COUNT [DIR,ACTION] | "
		      "send-apart ADDR PORT COUNT | encap PORT INNER COUNT | recv6 PORT COUNT\n");
	print_flush();
	return status;
}
