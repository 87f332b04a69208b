// The board side of the UDP host-peer test (tests/system/ipv4/udp_peer.py):
//
//   udp_tool recv PORT COUNT        binds 0.0.0.0:PORT and prints "dgram LEN HASH FROM:PORT"
//                                   for each of up to COUNT datagrams (5 s of quiet ends it)
//   udp_tool send ADDR PORT SIZES   sends one datagram per comma-separated size, byte i of
//                                   datagram n being (7 i + n) & 255
//   udp_tool blast ADDR PORT SIZE COUNT
//                                   sends COUNT datagrams of SIZE bytes as fast as the
//                                   socket takes them and prints "blasted N FAILED"
//
// HASH is FNV-1a over the payload, so that the host checks every byte it sent.
#include <uapi/net/in.h>
#include <uapi/fs/poll.h>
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

u32
fnv1a(const u8 *p, long n)
{
	u32 h = 2166136261u;
	for (long i = 0; i < n; i++)
		h = (h ^ p[i]) * 16777619u;
	return h;
}

int
receive(long port, long count)
{
	const long fd = sys_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
	const sockaddr_in any = inet_address(0, port);
	if (fd < 0 || sys_bind(fd, &any, sizeof(any)) < 0) {
		print("error bind\n");
		return 1;
	}
	print("listening\n");
	print_flush();
	for (long n = 0; n < count; n++) {
		pollfd p = {int(fd), short(POLLIN), 0};
		if (sys_poll(&p, 1, 5000) <= 0)
			break;
		sockaddr_in from = {};
		int from_len = sizeof(from);
		const long got = sys_recvfrom(fd, buffer, sizeof buffer, 0, &from, &from_len);
		if (got < 0) {
			print("error %ld\n", got);
			continue;
		}
		print("dgram %ld %u %u.%u.%u.%u:%u\n", got, fnv1a(buffer, got), from.sin_addr[0],
		      from.sin_addr[1], from.sin_addr[2], from.sin_addr[3],
		      unsigned(((from.sin_port & 0xff) << 8) | (from.sin_port >> 8)));
		print_flush();
	}
	(void)sys_close(fd);
	return 0;
}

int
send(u32 addr, long port, const char *sizes)
{
	const long fd = sys_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
	const sockaddr_in to = inet_address(addr, port);
	int status = 0;
	for (long n = 0; *sizes; n++) {
		long size = 0;
		while (*sizes >= '0' && *sizes <= '9')
			size = size * 10 + (*sizes++ - '0');
		if (*sizes == ',')
			sizes++;
		for (long i = 0; i < size; i++)
			buffer[i] = u8(7 * i + n);
		const long sent = sys_sendto(fd, buffer, size, 0, &to, sizeof(to));
		print("sent %ld\n", sent);
		status |= sent != size;
	}
	(void)sys_close(fd);
	return status;
}

// Saturates the link: the socket's send buffer, freed as the controller hands frames
// back, is what paces the sender.
int
blast(u32 addr, long port, long size, long count)
{
	const long fd = sys_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
	const sockaddr_in to = inet_address(addr, port);
	if (fd < 0 || size < 0 || size > long(sizeof buffer))
		return 1;
	for (long i = 0; i < size; i++)
		buffer[i] = u8(i);
	long failed = 0;
	for (long n = 0; n < count; n++)
		failed += sys_sendto(fd, buffer, size, 0, &to, sizeof(to)) != size;
	print("blasted %ld %ld\n", count, failed);
	(void)sys_close(fd);
	return failed != 0;
}

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	int status = 2;
	u32 addr;
	if (argc == 4 && text_equal(argv[1], "recv"))
		status = receive(text_decimal(argv[2]), text_decimal(argv[3]));
	else if (argc == 5 && text_equal(argv[1], "send") && parse_inet_address(argv[2], &addr))
		status = send(addr, text_decimal(argv[3]), argv[4]);
	else if (argc == 6 && text_equal(argv[1], "blast") && parse_inet_address(argv[2], &addr))
		status = blast(addr, text_decimal(argv[3]), text_decimal(argv[4]),
			       text_decimal(argv[5]));
	else
		print("usage: udp_tool recv PORT COUNT | send ADDR PORT SIZES | "
		      "blast ADDR PORT SIZE COUNT\n");
	print_flush();
	return status;
}
