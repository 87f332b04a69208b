// The board's packet-socket tool, for tests that drive the board from a host peer:
//
//   packet_tool send IFACE COUNT SIZE [TYPE [DEST]]
//       sends COUNT raw frames of SIZE bytes on IFACE, from the interface's address to DEST
//       (default ff:ff:ff:ff:ff:ff) with Ethertype TYPE (hex, default 88b5); frame n carries
//       n in its first four payload bytes (big-endian). Prints "sent N" (N frames accepted)
//       and "error E" for the first refusal.
//   packet_tool capture IFACE COUNT TIMEOUT_MS [join MAC] [promisc] [allmulti] [quiet]
//       receives up to COUNT frames on IFACE (every Ethertype) until TIMEOUT_MS pass without
//       one, after joining a multicast group or turning on the promiscuous or all-multicast
//       count for the socket's lifetime. Prints "ready" once set up, then one line per
//       frame (none with quiet): "frame LEN TYPE-OF-PACKET ETHERTYPE SOURCE" (packet type
//       as a number: 0 host, 1 broadcast, 2 multicast, 3 other host, 4 outgoing), then
//       "captured N packets P drops D" with the socket's statistics.
//
// Numbers are decimal unless said; MACs are six hex bytes separated by colons. The exit
// status is 0, 1 for a bad command line, 2 when the socket could not be set up.
#include <uapi/net/if_ether.h>
#include <uapi/fs/poll.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/text.h>

#include "packet_helpers.h"

using namespace usr;
using namespace packet_test;

namespace {

u8 frame[65536];

int
usage()
{
	print("usage: packet_tool send IFACE COUNT SIZE [TYPE [DEST]]\n"
	      "       packet_tool capture IFACE COUNT TIMEOUT_MS [join MAC] [promisc] [allmulti]"
	      " [quiet]\n");
	return 1;
}

int
hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c = char(c | 0x20);
	return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool
parse_hex16(const char *s, u16 *out)
{
	unsigned v = 0;
	if (!*s)
		return false;
	for (; *s; s++) {
		const int d = hex_digit(*s);
		if (d < 0 || v > 0xfff)
			return false;
		v = v * 16 + unsigned(d);
	}
	*out = u16(v);
	return true;
}

bool
parse_mac(const char *s, u8 *mac)
{
	for (int i = 0; i < 6; i++) {
		const int hi = hex_digit(s[0]);
		const int lo = hex_digit(s[1]);
		if (hi < 0 || lo < 0 || (i < 5 && s[2] != ':') || (i == 5 && s[2]))
			return false;
		mac[i] = u8(hi * 16 + lo);
		s += 3;
	}
	return true;
}

bool
parse_count(const char *s, long *out)
{
	if (!*s)
		return false;
	for (const char *p = s; *p; p++)
		if (*p < '0' || *p > '9')
			return false;
	*out = text_decimal(s);
	return true;
}

// The interface's own address, through getsockname of a socket bound to it.
void
own_address(long fd, u8 *mac)
{
	sockaddr_ll a = {};
	int len = sizeof a;
	if (sys_getsockname(fd, &a, &len) == 0)
		for (int i = 0; i < 6; i++)
			mac[i] = a.sll_addr[i];
}

int
send_frames(const char *iface, long count, long size, u16 type, const u8 *dest)
{
	const long probe = sys_socket(AF_PACKET, SOCK_RAW, 0);
	const long index = usr::interface_index(probe, iface);
	(void)sys_close(probe);
	const long fd = index > 0 ? packet_socket(SOCK_RAW, type, int(index)) : index;
	if (fd < 0 || size < 14 || size > long(sizeof frame)) {
		print("error %ld\n", fd < 0 ? fd : -22L);
		return 2;
	}
	for (int i = 0; i < 6; i++)
		frame[i] = dest[i];
	own_address(fd, frame + 6);
	frame[12] = u8(type >> 8);
	frame[13] = u8(type);
	for (long i = 14; i < size; i++)
		frame[i] = u8(i);
	long sent = 0;
	long err = 0;
	for (long n = 0; n < count; n++) {
		for (int b = 0; b < 4 && 14 + b < size; b++)
			frame[14 + b] = u8(u32(n) >> (24 - 8 * b));
		err = sys_send(fd, frame, size, 0);
		if (err < 0)
			break;
		sent++;
	}
	print("sent %ld\n", sent);
	if (err < 0)
		print("error %ld\n", err);
	(void)sys_close(fd);
	return 0;
}

long
membership(long fd, int index, u16 type, const u8 *mac)
{
	packet_mreq m = {};
	m.mr_ifindex = index;
	m.mr_type = type;
	m.mr_alen = mac ? 6 : 0;
	for (int i = 0; mac && i < 6; i++)
		m.mr_address[i] = mac[i];
	return sys_setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &m, sizeof m);
}

int
capture_frames(const char *iface, long count, long timeout_ms, char **options, int noptions)
{
	const long probe = sys_socket(AF_PACKET, SOCK_RAW, 0);
	const long index = usr::interface_index(probe, iface);
	(void)sys_close(probe);
	const long fd = index > 0 ? packet_socket(SOCK_RAW, ETH_P_ALL, int(index)) : index;
	if (fd < 0) {
		print("error %ld\n", fd);
		return 2;
	}
	bool quiet = false;
	for (int i = 0; i < noptions; i++) {
		long err = 0;
		u8 mac[6];
		if (text_equal(options[i], "quiet"))
			quiet = true;
		else if (text_equal(options[i], "join") && i + 1 < noptions && parse_mac(options[++i], mac))
			err = membership(fd, int(index), PACKET_MR_MULTICAST, mac);
		else if (text_equal(options[i], "promisc"))
			err = membership(fd, int(index), PACKET_MR_PROMISC, nullptr);
		else if (text_equal(options[i], "allmulti"))
			err = membership(fd, int(index), PACKET_MR_ALLMULTI, nullptr);
		else
			return usage();
		if (err < 0) {
			print("error %ld\n", err);
			return 2;
		}
	}
	print("ready\n");
	print_flush();
	long got = 0;
	while (got < count) {
		pollfd p = {s32(fd), POLLIN, 0};
		if (sys_poll(&p, 1, timeout_ms) <= 0)
			break;
		sockaddr_ll from = {};
		int len = sizeof from;
		const long n = sys_recvfrom(fd, frame, sizeof frame, MSG_DONTWAIT, &from, &len);
		if (n < 0)
			continue;
		got++;
		if (quiet)
			continue;
		const unsigned ethertype = n >= 14 ? unsigned(frame[12] << 8 | frame[13]) : 0;
		print("frame %ld %u %04x %02x:%02x:%02x:%02x:%02x:%02x\n", n, unsigned(from.sll_pkttype),
		      ethertype, from.sll_addr[0], from.sll_addr[1], from.sll_addr[2],
		      from.sll_addr[3], from.sll_addr[4], from.sll_addr[5]);
	}
	tpacket_stats st = {};
	int len = sizeof st;
	(void)sys_getsockopt(fd, SOL_PACKET, PACKET_STATISTICS, &st, &len);
	print("captured %ld packets %u drops %u\n", got, st.tp_packets, st.tp_drops);
	(void)sys_close(fd);
	return 0;
}

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	long count, size, timeout;
	int status;
	if (argc >= 5 && text_equal(argv[1], "send") && parse_count(argv[3], &count) &&
	    parse_count(argv[4], &size)) {
		u16 type = 0x88b5;
		u8 dest[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
		if ((argc >= 6 && !parse_hex16(argv[5], &type)) ||
		    (argc >= 7 && !parse_mac(argv[6], dest)) || argc > 7)
			status = usage();
		else
			status = send_frames(argv[2], count, size, type, dest);
	} else if (argc >= 5 && text_equal(argv[1], "capture") && parse_count(argv[3], &count) &&
		   parse_count(argv[4], &timeout)) {
		status = capture_frames(argv[2], count, timeout, argv + 5, argc - 5);
	} else {
		status = usage();
	}
	print_flush();
	return status;
}
