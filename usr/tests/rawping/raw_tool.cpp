// Raw and ping sockets on the board for a host peer's test (tests/system/ipv4/
// raw_ping_peer.py), one action per call:
//   raw_tool hdrincl A.B.C.D    two header-including packets of protocol 253 to the address,
//                               the first with source, identification, total length and
//                               checksum left 0, the second the same with DF
//   raw_tool listen S FILTER    a raw ICMP socket with the hexadecimal ICMP_FILTER bits,
//                               printing "got TYPE" for each message within S seconds
//   raw_tool ping A.B.C.D       one Echo Request through a ping socket, printing
//                               "reply ID SEQ" for the answer or "no reply"
//   raw_tool flood A.B.C.D N E  N header-including packets back to back, with IP_RECVERR
//                               when E is 1, printing "flood SENT FAILED LAST-ERROR"
// Exit status 0 when the calls worked.
#include <uapi/errno.h>
#include <uapi/net/icmp.h>
#include <uapi/net/in.h>
#include <uapi/net/ip.h>
#include <uapi/fs/poll.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

u8 packet[128];
u8 rx[2048];

bool
parse_address(const char *text, sockaddr_in *sin)
{
	*sin = {};
	sin->sin_family = AF_INET;
	for (int i = 0; i < 4; i++) {
		long part = 0;
		int digits = 0;
		while (*text >= '0' && *text <= '9' && digits < 4) {
			part = part * 10 + (*text++ - '0');
			digits++;
		}
		if (!digits || part > 255 || (i < 3 && *text++ != '.'))
			return false;
		sin->sin_addr[i] = u8(part);
	}
	return *text == 0;
}

unsigned long
hex_value(const char *text)
{
	unsigned long v = 0;
	for (; *text; text++) {
		const char c = *text;
		v = v * 16 + unsigned(c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0');
	}
	return v;
}

int
send_hdrincl(const sockaddr_in *to)
{
	const long fd = sys_socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
	if (fd < 0)
		return 1;
	int failed = 0;
	const u16 frag_offs[] = {0, 0x0040};	// none, then DF (0x4000 in network order)
	for (const u16 frag_off : frag_offs) {
		for (unsigned i = 0; i < 60; i++)
			packet[i] = u8(i);
		auto *iph = reinterpret_cast<iphdr *>(packet);
		*iph = {};
		iph->version = 4;
		iph->ihl = 5;
		iph->frag_off = frag_off;
		iph->ttl = 64;
		iph->protocol = 253;
		__builtin_memcpy(&iph->daddr, to->sin_addr, 4);
		const long sent = sys_sendto(fd, packet, 60, 0, to, sizeof *to);
		print("sent %ld\n", sent);
		failed += sent != 60;
	}
	sys_close(fd);
	return failed;
}

// A device queue that overflows answers ENOBUFS, which the socket hears of only with
// IP_RECVERR; without it every send counts as done.
int
flood(const sockaddr_in *to, long count, int recverr)
{
	const long fd = sys_socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
	if (fd < 0 || sys_setsockopt(fd, SOL_IP, IP_RECVERR, &recverr, sizeof recverr) < 0)
		return 1;
	auto *iph = reinterpret_cast<iphdr *>(packet);
	*iph = {};
	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = 64;
	iph->protocol = 253;
	__builtin_memcpy(&iph->daddr, to->sin_addr, 4);
	long sent = 0, failed = 0, last = 0;
	for (long i = 0; i < count; i++) {
		const long n = sys_sendto(fd, packet, 60, 0, to, sizeof *to);
		if (n == 60)
			sent++;
		else
			failed++, last = n;
	}
	print("flood %ld %ld %ld\n", sent, failed, last);
	sys_close(fd);
	return 0;
}

int
listen_icmp(long seconds, u32 filter)
{
	const long fd = sys_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	if (fd < 0 || sys_setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) < 0)
		return 1;
	print("listening\n");
	print_flush();
	for (long waited = 0; waited < seconds * 10;) {
		pollfd p = {s32(fd), POLLIN, 0};
		if (sys_poll(&p, 1, 100) <= 0) {
			waited++;
			continue;
		}
		const long n = sys_recvfrom(fd, rx, sizeof rx, MSG_DONTWAIT, nullptr, nullptr);
		if (n >= 28)
			print("got %u\n", unsigned(rx[(rx[0] & 15) * 4]));
	}
	print("done\n");
	sys_close(fd);
	return 0;
}

int
ping_once(const sockaddr_in *to)
{
	const long fd = sys_socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
	if (fd < 0) {
		print("ping socket: %ld\n", fd);
		return 1;
	}
	const u8 request[16] = {ICMP_ECHO, 0, 0, 0, 0x12, 0x34, 0, 9, 'v', 'e', 'm', 'l', 'o'};
	if (sys_sendto(fd, request, sizeof request, 0, to, sizeof *to) != long(sizeof request))
		return 1;
	pollfd p = {s32(fd), POLLIN, 0};
	if (sys_poll(&p, 1, 3000) <= 0) {
		print("no reply\n");
		return 1;
	}
	const long n = sys_recvfrom(fd, rx, sizeof rx, MSG_DONTWAIT, nullptr, nullptr);
	print("reply %u %u %ld\n", unsigned(rx[4] << 8 | rx[5]), unsigned(rx[6] << 8 | rx[7]), n);
	sys_close(fd);
	return 0;
}

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	sockaddr_in to;
	if (argc == 3 && text_equal(argv[1], "hdrincl") && parse_address(argv[2], &to))
		return send_hdrincl(&to);
	if (argc == 4 && text_equal(argv[1], "listen"))
		return listen_icmp(text_decimal(argv[2]), u32(hex_value(argv[3])));
	if (argc == 3 && text_equal(argv[1], "ping") && parse_address(argv[2], &to))
		return ping_once(&to);
	if (argc == 5 && text_equal(argv[1], "flood") && parse_address(argv[2], &to))
		return flood(&to, text_decimal(argv[3]), int(text_decimal(argv[4])));
	print("usage: raw_tool hdrincl ADDRESS | listen SECONDS FILTER | ping ADDRESS | "
	      "flood ADDRESS COUNT RECVERR\n");
	return 2;
}
