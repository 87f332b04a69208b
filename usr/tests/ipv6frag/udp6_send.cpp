// The board side of the IPv6 fragment test (tests/system/ipv6/frag_peer.py):
//
//   udp6_send HEX PORT SIZE COUNT   sends COUNT datagrams of SIZE bytes from an unbound
//                                   IPv6 UDP socket to the address spelt as 32 hex digits,
//                                   byte i being i & 255, printing "sent N" for each
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <usr/inet_address.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

u8 buffer[65536];

int
send(const u8 *addr, long port, long size, long count)
{
	const long fd = sys_socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
	if (fd < 0 || size < 0 || size > long(sizeof buffer)) {
		print("error socket %ld\n", fd);
		return 1;
	}
	sockaddr_in6 to = {};
	to.sin6_family = AF_INET6;
	to.sin6_port = u16(((port & 0xff) << 8) | ((port >> 8) & 0xff));
	for (int i = 0; i < 16; i++)
		to.sin6_addr[i] = addr[i];
	for (long i = 0; i < size; i++)
		buffer[i] = u8(i);
	int status = 0;
	for (long n = 0; n < count; n++) {
		const long sent = sys_sendto(fd, buffer, size, 0, &to, sizeof(to));
		print("sent %ld\n", sent);
		status |= sent != size;
	}
	(void)sys_close(fd);
	return status;
}

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	u8 addr[16];
	int status = 2;
	if (argc == 5 && parse_hex_address(argv[1], addr))
		status = send(addr, text_decimal(argv[2]), text_decimal(argv[3]),
			      text_decimal(argv[4]));
	else
		print("usage: udp6_send HEX PORT SIZE COUNT\n");
	print_flush();
	return status;
}
