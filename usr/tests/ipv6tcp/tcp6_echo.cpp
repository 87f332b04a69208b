// The board side of the TCP-over-IPv6 host-peer tests (tests/system/ipv6/tcp6_peer.py):
//
//   tcp6_echo serve PORT V6ONLY COUNT   listens on [::]:PORT with IPV6_V6ONLY = V6ONLY and
//                                       accepts COUNT connections in turn; for each prints
//                                       "peer HEX PORT family F mss M" (getpeername, 32 hex
//                                       digits; TCP_MAXSEG) and echoes what it reads until
//                                       the peer's FIN
//   tcp6_echo connect HEX PORT SCOPE TEXT   connects to the address spelt as 32 hex digits
//                                       (SCOPE: the scope id, 0 for none), sends TEXT, shuts
//                                       its send side and prints "echo " and what came back
//   tcp6_echo addrform HEX TCPPORT UDPPORT NATIVE   IPV6_ADDRFORM: TCP and UDP sockets connected
//                                       to the v4-mapped HEX become IPv4 ones (names,
//                                       sockstat6 counts, IPv4 options) and still carry an
//                                       echo from the host; the refusals of the option.
//                                       Closes with the verdict line of usr/check.h
//   tcp6_echo pktoptions PORT REFLECT   listens on [::]:PORT asking for hop limits, hop-by-hop
//                                       headers and traffic classes (and, with REFLECT 1,
//                                       the peer's flow label), accepts one connection and
//                                       prints IPV6_PKTOPTIONS as "syn ...", after the
//                                       host's "first" as "data ...", and after "second",
//                                       asking for packet information only, as "learnt ...";
//                                       then sends "reply" with a hop-by-hop header set
//                                       through IPV6_PKTOPTIONS and "done" without it
//
// Errors print as "error CALL -ERRNO". Without arguments (under the test init) the cases
// that need no peer run.
#include <uapi/errno.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/net/tcp.h>
#include <uapi/net/udp.h>
#include <usr/check.h>
#include <usr/control_message.h>
#include <usr/inet_address.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

// Shared by echo, connect, read_exactly and the two addrform echoes. Each starts again at offset
// 0, so text that is still wanted must be used before the next of them runs.
char buffer[4096];

u16
net_port(long port)
{
	// Swaps the two low bytes and drops the rest: 8080 is 0x1f90 and becomes 0x901f, which a
	// little-endian machine stores as 1f 90, network order. The swap undoes itself, so print_peer
	// uses it to decode a port too.
	return u16(((port & 0xff) << 8) | ((port >> 8) & 0xff));
}

int
fail(const char *call, long err)
{
	print("error %s %ld\n", call, err);
	// The value serves as the exit status, so a caller can print and give up in one return;
	// callers that carry on discard it.
	return 1;
}

void
print_peer(long fd)
{
	sockaddr_in6 peer = {};
	int len = sizeof(peer);
	const long err = sys_getpeername(fd, &peer, &len);
	if (err < 0) {
		(void)fail("getpeername", err);
		return;
	}
	print("peer ");
	for (u8 b : peer.sin6_addr)
		print("%02x", unsigned(b));
	// Stays 0 if TCP_MAXSEG cannot be read, so the peer line is complete either way.
	int mss = 0;
	int mss_len = sizeof(mss);
	(void)sys_getsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &mss, &mss_len);
	print(" %u family %u mss %d\n", unsigned(net_port(peer.sin6_port)),
	      unsigned(peer.sin6_family), mss);
}

void
echo(long fd)
{
	for (;;) {
		const long n = sys_read(fd, buffer, sizeof buffer);
		// 0 is the peer's FIN and a negative value an error; both end the echo, and the caller
		// closes the socket.
		if (n <= 0)
			break;
		// A write may take only part of the data. If 1000 of 4096 bytes go out, the next round
		// sends 3096 from offset 1000.
		for (long done = 0; done < n;) {
			const long w = sys_write(fd, buffer + done, n - done);
			// Zero must end the loop as well, since done would not advance and the loop would
			// spin.
			if (w <= 0)
				return;
			done += w;
		}
	}
}

int
serve(long port, long v6only, long count)
{
	const long fd = sys_socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
	if (fd < 0)
		return fail("socket", fd);
	const int one = 1, only = int(v6only);
	(void)sys_setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
	// Set before bind, because it decides whether the bound port takes IPv4 connections as well.
	long err = sys_setsockopt(fd, SOL_IPV6, IPV6_V6ONLY, &only, sizeof only);
	if (err < 0)
		return fail("setsockopt", err);
	// The address left at zero is the wildcard [::].
	sockaddr_in6 any = {};
	any.sin6_family = AF_INET6;
	any.sin6_port = net_port(port);
	if ((err = sys_bind(fd, &any, sizeof any)) < 0)
		return fail("bind", err);
	if ((err = sys_listen(fd, 8)) < 0)
		return fail("listen", err);
	print("listening\n");
	// Output is buffered, so the line is pushed out before accept blocks; a host waiting for it
	// would otherwise never connect.
	print_flush();
	// One connection is echoed to its end before the next is accepted; others wait in the listen
	// queue meanwhile.
	for (long i = 0; i < count; i++) {
		const long c = sys_accept(fd, nullptr, nullptr);
		if (c < 0)
			return fail("accept", c);
		print_peer(c);
		// Flushed before the echo, which lasts as long as the peer keeps its side open.
		print_flush();
		echo(c);
		(void)sys_close(c);
	}
	(void)sys_close(fd);
	return 0;
}

int
connect(const u8 *addr, long port, long scope, const char *text)
{
	const long fd = sys_socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
	if (fd < 0)
		return fail("socket", fd);
	sockaddr_in6 to = {};
	to.sin6_family = AF_INET6;
	to.sin6_port = net_port(port);
	// A link-local address needs the interface index here, as the address alone does not say which
	// link is meant.
	to.sin6_scope_id = u32(scope);
	for (int i = 0; i < 16; i++)
		to.sin6_addr[i] = addr[i];
	long err = sys_connect(fd, &to, sizeof to);
	if (err < 0)
		return fail("connect", err);
	const long len = long(text_length(text));
	if ((err = sys_write(fd, text, len)) != len)
		return fail("write", err);
	(void)sys_shutdown(fd, SHUT_WR);
	// Collects until the peer's FIN, an error or a full buffer. The shutdown above is what lets an
	// echoing peer see the end and close in turn; without it both sides would wait. At most 4095
	// bytes are read, so the terminator fits in the last place.
	long got = 0;
	for (long n; got < long(sizeof buffer) - 1 &&
		     (n = sys_read(fd, buffer + got, long(sizeof buffer) - 1 - got)) > 0;)
		got += n;
	buffer[got] = 0;
	print("echo %s\n", buffer);
	(void)sys_close(fd);
	return 0;
}

// ---- IPV6_PKTOPTIONS ----

constexpr int ipv6_hopopts = 54;
// A hop-by-hop header of one PadN option: 8 bytes.
constexpr u8 padn_header[8] = {0, 0, 1, 4, 0, 0, 0, 0};

void
show_option(const cmsghdr &h, const u8 *data)
{
	// cmsg_len counts the header too, so a message of sizeof h + 4 carries 4 bytes of data.
	const u32 len = h.cmsg_len - u32(sizeof h);
	int value = 0;
	// Takes at most four bytes, and by copy, so data needs no alignment. A shorter payload leaves
	// the remaining bytes of value zero.
	__builtin_memcpy(&value, data, len < 4 ? len : 4);
	switch (h.cmsg_type) {
	case IPV6_HOPLIMIT: print(" hoplimit %d", value); break;
	case IPV6_TCLASS: print(" tclass %d", value); break;
	case IPV6_PKTINFO: {
		in6_pktinfo info;
		__builtin_memcpy(&info, data, sizeof info);
		print(" pktinfo %d ", info.ipi6_ifindex);
		for (u8 b : info.ipi6_addr)
			print("%02x", unsigned(b));
		break;
	}
	// Both numbers carry the raw extension header, so they share one hex dump and the output does
	// not tell which of them arrived.
	case IPV6_2292HOPOPTS:
	case ipv6_hopopts:
		print(" hopopts ");
		for (u32 i = 0; i < len; i++)
			print("%02x", unsigned(data[i]));
		break;
	default: print(" type %d len %u", h.cmsg_type, len); break;
	}
}

void
print_pktoptions(const char *when, long fd)
{
	alignas(4) static u8 control[256];
	// Goes in as the room available and comes back as the bytes filled in.
	int len = sizeof control;
	const long err = sys_getsockopt(fd, SOL_IPV6, IPV6_2292PKTOPTIONS, control, &len);
	// One number serves both outcomes: a negative error, or the total length of the messages, so
	// an empty answer shows as 0 with nothing after it.
	print("%s %ld", when, err < 0 ? err : long(len));
	if (err == 0)
		for_each_control_message(control, u32(len), show_option);
	print("\n");
	print_flush();
}

// Loops because TCP may deliver the bytes in pieces. It returns less than n only on a FIN or an
// error, and n must not exceed the size of buffer.
long
read_exactly(long fd, long n)
{
	long got = 0;
	for (long r; got < n && (r = sys_read(fd, buffer + got, n - got)) > 0;)
		got += r;
	return got;
}

void
set_int(long fd, int name, int value)
{
	// A refusal is printed but does not stop the run, so the later output still appears.
	if (const long err = sys_setsockopt(fd, SOL_IPV6, name, &value, sizeof value))
		(void)fail("setsockopt", err);
}

int
reflecting(long fd)
{
	in6_flowlabel_req req = {};
	// Label and destination stay zero: the request names no label of its own and asks for
	// reflection through the flag alone.
	req.flr_action = IPV6_FL_A_GET;
	req.flr_flags = IPV6_FL_F_REFLECT;
	return int(sys_setsockopt(fd, SOL_IPV6, IPV6_FLOWLABEL_MGR, &req, sizeof req));
}

// Sticky options through IPV6_PKTOPTIONS: a hop-by-hop header, read back, then removed.
void
sticky_through_pktoptions(long fd)
{
	alignas(4) u8 control[sizeof(cmsghdr) + sizeof padn_header];
	// The single message fills the array, so its cmsg_len equals the length handed to setsockopt.
	const cmsghdr h = {u32(sizeof control), SOL_IPV6, ipv6_hopopts};
	__builtin_memcpy(control, &h, sizeof h);
	__builtin_memcpy(control + sizeof h, padn_header, sizeof padn_header);
	long err = sys_setsockopt(fd, SOL_IPV6, IPV6_2292PKTOPTIONS, control, sizeof control);
	// Twice the size of the header set, so a longer answer would show in len instead of being cut
	// to the expected 8.
	u8 back[16] = {};
	int len = sizeof back;
	(void)sys_getsockopt(fd, SOL_IPV6, ipv6_hopopts, back, &len);
	print("sticky %ld %d\n", err, len);
	(void)sys_write(fd, "reply", 5);
	// A length of zero takes the sticky options away, so "done" is written after the header is
	// gone.
	err = sys_setsockopt(fd, SOL_IPV6, IPV6_2292PKTOPTIONS, control, 0);
	// The read above overwrote len, so the room has to be stated again.
	len = sizeof back;
	(void)sys_getsockopt(fd, SOL_IPV6, ipv6_hopopts, back, &len);
	print("removed %ld %d\n", err, len);
	(void)sys_write(fd, "done", 4);
}

// Datagram sockets keep no packet; what no send could parse is refused.
void
pktoptions_refusals()
{
	const long fd = sys_socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
	alignas(4) u8 control[64] = {};
	int len = sizeof control;
	print("udp get %ld\n", sys_getsockopt(fd, SOL_IPV6, IPV6_2292PKTOPTIONS, control, &len));
	// The length is consistent with what is passed below, which leaves the unknown type as the
	// reason for a refusal.
	const cmsghdr h = {u32(sizeof(cmsghdr) + 4), SOL_IPV6, 999};
	__builtin_memcpy(control, &h, sizeof h);
	print("bad type %ld\n",
	      sys_setsockopt(fd, SOL_IPV6, IPV6_2292PKTOPTIONS, control, sizeof(cmsghdr) + 4));
	// One byte above the limit of 65536. control has only 64 bytes, so the case counts on the
	// length being refused before the data is read.
	print("too long %ld\n", sys_setsockopt(fd, SOL_IPV6, IPV6_2292PKTOPTIONS, control, 65537));
	(void)sys_close(fd);
}

int
pktoptions(long port, long reflect)
{
	const long fd = sys_socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
	const int one = 1;
	(void)sys_setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
	// Asked for on the listener, because the "syn" dump concerns the packet that opened the
	// connection, and c does not exist until that packet has arrived.
	set_int(fd, IPV6_RECVHOPLIMIT, 1);
	set_int(fd, IPV6_RECVHOPOPTS, 1);
	set_int(fd, IPV6_RECVTCLASS, 1);
	if (reflect)
		print("reflect %d\n", reflecting(fd));
	sockaddr_in6 any = {};
	any.sin6_family = AF_INET6;
	any.sin6_port = net_port(port);
	long err = sys_bind(fd, &any, sizeof any);
	// listen runs only if bind succeeded; a failure of either is reported under the one name.
	if (err < 0 || (err = sys_listen(fd, 2)) < 0)
		return fail("listen", err);
	print("listening\n");
	print_flush();
	const long c = sys_accept(fd, nullptr, nullptr);
	if (c < 0)
		return fail("accept", c);
	// Taken before any data is read or written on c, so it shows what the handshake left.
	print_pktoptions("syn", c);
	(void)sys_write(c, "go", 2);
	// Exactly the five bytes of "first", so nothing of a later message is consumed here.
	print("first %ld\n", read_exactly(c, 5));
	print_pktoptions("data", c);
	// The choice changes before "next" goes out, so it is in force for whatever the host sends in
	// answer.
	set_int(c, IPV6_RECVHOPOPTS, 0);
	set_int(c, IPV6_RECVTCLASS, 0);
	set_int(c, IPV6_RECVPKTINFO, 1);
	(void)sys_write(c, "next", 4);
	print("second %ld\n", read_exactly(c, 6));
	print_pktoptions("learnt", c);
	// Writes "reply" and "done" itself, so it has to run before the send side is shut.
	sticky_through_pktoptions(c);
	(void)sys_shutdown(c, SHUT_WR);
	(void)read_exactly(c, 1);
	(void)sys_close(c);
	(void)sys_close(fd);
	pktoptions_refusals();
	return 0;
}

// ---- IPV6_ADDRFORM ----

long
file_number_after(const char *path, const char *label)
{
	static char text[512];
	const long fd = sys_open(path, 0, 0);
	// A failed open returns its negative error, and a missing label gives -1 at the end; a caller
	// sees a number of zero or more only when the label was found.
	if (fd < 0)
		return fd;
	long n = 0, got;
	// The file may arrive in several reads. Only its first 511 bytes are kept, so the label must
	// lie within them.
	while (n < long(sizeof text) - 1 && (got = sys_read(fd, text + n, long(sizeof text) - 1 - n)) > 0)
		n += got;
	text[n] = 0;
	(void)sys_close(fd);
	const long want = long(text_length(label));
	// Finds the first place where the whole label matches. The comparison cannot run past the
	// text, because the terminator differs from any label character. With "TCP6: inuse " and a
	// line "TCP6: inuse 3" the result is 3; the label's trailing space makes p + want point at the
	// digit.
	for (const char *p = text; *p; p++) {
		long i = 0;
		while (i < want && p[i] == label[i])
			i++;
		if (i == want)
			return text_decimal(p + want);
	}
	return -1;
}

long
inuse6(const char *label)
{
	return file_number_after("/proc/net/sockstat6", label);
}

// Copies any 16-byte address unchanged and checks no mapping; addrform_udp also passes it the
// native one.
sockaddr_in6
mapped_peer(const u8 *addr, long port)
{
	sockaddr_in6 to = {};
	to.sin6_family = AF_INET6;
	to.sin6_port = net_port(port);
	for (int i = 0; i < 16; i++)
		to.sin6_addr[i] = addr[i];
	return to;
}

long
addrform(long fd)
{
	const int family = AF_INET;
	return sys_setsockopt(fd, SOL_IPV6, IPV6_ADDRFORM, &family, sizeof family);
}

// After the switch the socket names itself and its peer as IPv4 ones.
void
check_ipv4_names(const char *kind, long fd, const u8 *peer)
{
	// The larger IPv6 structure has room for either form, and the family sits at the same offset
	// in both. An IPv4 name must also shrink len from 28 to 16.
	sockaddr_in6 name = {};
	int len = sizeof(name);
	const bool named = sys_getsockname(fd, &name, &len) == 0;
	check(kind, named && name.sin6_family == AF_INET && len == int(sizeof(sockaddr_in)),
	      "getsockname is not an IPv4 address");
	// getsockname changed len, so it is set again before the next call.
	len = sizeof(name);
	const bool peered = sys_getpeername(fd, &name, &len) == 0;
	const auto *in = reinterpret_cast<const sockaddr_in *>(&name);
	bool same = peered && in->sin_family == AF_INET;
	for (int i = 0; same && i < 4; i++)
		same = in->sin_addr[i] == peer[12 + i];
	check(kind, same, "getpeername is not the host's IPv4 address");
	int ttl = 0;
	len = sizeof(ttl);
	check(kind, sys_getsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, &len) == 0 && ttl == 64,
	      "IP_TTL does not read as 64");
	int family = 0;
	len = sizeof(family);
	// Level 41 is SOL_IPV6; any error passes, as only the loss of the IPv6 options matters.
	check(kind, sys_getsockopt(fd, SOL_IPV6, IPV6_ADDRFORM, &family, &len) < 0,
	      "level 41 still answers");
}

void
addrform_tcp(const u8 *addr, long port)
{
	const long fd = sys_socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
	// The same socket is connected next, so the refusal must also leave it usable.
	check_eq("tcp addrform unconnected", addrform(fd), -ENOTCONN);
	const sockaddr_in6 to = mapped_peer(addr, port);
	check_eq("tcp connect", sys_connect(fd, &to, sizeof to), 0);
	int family = 0, len = sizeof(family);
	(void)sys_getsockopt(fd, SOL_IPV6, IPV6_ADDRFORM, &family, &len);
	check_eq("tcp family before", family, AF_INET6);
	// Read after the connect, so the socket itself is counted. The drop by exactly one assumes
	// that no other TCP socket over IPv6 comes or goes in between.
	const long before = inuse6("TCP6: inuse ");
	check_eq("tcp addrform", addrform(fd), 0);
	check_eq("tcp leaves TCP6 inuse", inuse6("TCP6: inuse "), before - 1);
	check_ipv4_names("tcp names", fd, addr);
	int mss = 0;
	len = sizeof(mss);
	(void)sys_getsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &mss, &len);
	// 1460 is a 1500-byte Ethernet MTU less 20 bytes each of IPv4 and TCP header.
	check("tcp mss", mss > 500 && mss <= 1460, "TCP_MAXSEG out of range");
	static const char text[] = "through ADDRFORM";
	const long n = long(sizeof text) - 1;
	check_eq("tcp write", sys_write(fd, text, n), n);
	(void)sys_shutdown(fd, SHUT_WR);
	long got = 0;
	// Stops once n bytes are in, but each read offers more room than that, so surplus bytes in the
	// same read would make the comparison fail.
	for (long r; got < n && (r = sys_read(fd, buffer + got, long(sizeof buffer) - 1 - got)) > 0;)
		got += r;
	buffer[got < long(sizeof buffer) ? got : 0] = 0;
	check("tcp echo", text_equal(buffer, text), "the echo differs");
	(void)sys_close(fd);
}

void
addrform_udp(const u8 *addr, long port, const u8 *native)
{
	long fd = sys_socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
	check_eq("udp addrform unconnected", addrform(fd), -ENOTCONN);
	const sockaddr_in6 to = mapped_peer(addr, port);
	check_eq("udp connect", sys_connect(fd, &to, sizeof to), 0);
	// Corking holds back the one-byte write, so the socket has a pending datagram when the switch
	// is tried.
	const int one = 1;
	(void)sys_setsockopt(fd, IPPROTO_UDP, UDP_CORK, &one, sizeof one);
	check_eq("udp corked send", sys_write(fd, "x", 1), 1);
	check_eq("udp addrform corked", addrform(fd), -EBUSY);
	(void)sys_close(fd);

	// A fresh socket, since the first was still holding its corked byte.
	fd = sys_socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
	(void)sys_connect(fd, &to, sizeof to);
	const long before = inuse6("UDP6: inuse ");
	check_eq("udp addrform", addrform(fd), 0);
	check_eq("udp leaves UDP6 inuse", inuse6("UDP6: inuse "), before - 1);
	check_ipv4_names("udp names", fd, addr);
	static const char text[] = "datagram through ADDRFORM";
	const long n = long(sizeof text) - 1;
	check_eq("udp send", sys_write(fd, text, n), n);
	// One read returns one whole datagram, so no loop is needed. An error or an empty datagram
	// leaves an empty string, which fails the comparison.
	const long got = sys_read(fd, buffer, sizeof buffer - 1);
	buffer[got > 0 ? got : 0] = 0;
	check("udp echo", text_equal(buffer, text), "the echo differs");
	(void)sys_close(fd);

	// A native peer, and an IPv6-only socket, have no IPv4 form.
	fd = sys_socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
	// Connecting a UDP socket sends nothing, so this needs a route to the native address but no
	// answer from it.
	const sockaddr_in6 six = mapped_peer(native, port);
	(void)sys_connect(fd, &six, sizeof six);
	check_eq("udp addrform native peer", addrform(fd), -EADDRNOTAVAIL);
	// addrform always asks for AF_INET, so the other family is tried directly, on the socket that
	// is still connected.
	check_eq("udp addrform AF_INET6", [&] {
		const int f6 = AF_INET6;
		return sys_setsockopt(fd, SOL_IPV6, IPV6_ADDRFORM, &f6, sizeof f6);
	}(), -EINVAL);
	(void)sys_close(fd);
	fd = sys_socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
	// The socket is unconnected too, yet the expected error is about the protocol and not
	// -ENOTCONN.
	check_eq("raw addrform", addrform(fd), -ENOPROTOOPT);
	(void)sys_close(fd);
}

// What needs no peer (the test init runs the program without arguments): the refusals of
// unconnected and raw sockets, and IPV6_PKTOPTIONS on a datagram socket.
int
local_cases()
{
	long fd = sys_socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
	check_eq("tcp addrform unconnected", addrform(fd), -ENOTCONN);
	int family = 0, len = sizeof(family);
	// Reading the option needs a connection just as setting it does.
	check_eq("tcp family unconnected",
		 sys_getsockopt(fd, SOL_IPV6, IPV6_ADDRFORM, &family, &len), -ENOTCONN);
	(void)sys_close(fd);
	fd = sys_socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
	check_eq("udp addrform unconnected", addrform(fd), -ENOTCONN);
	alignas(4) u8 control[64] = {};
	len = sizeof control;
	check_eq("udp pktoptions get",
		 sys_getsockopt(fd, SOL_IPV6, IPV6_2292PKTOPTIONS, control, &len), -ENOPROTOOPT);
	check_eq("udp pktoptions above 65536",
		 sys_setsockopt(fd, SOL_IPV6, IPV6_2292PKTOPTIONS, control, 65537), -EINVAL);
	// Clearing with a zero length is accepted even on a datagram socket, where the get above is
	// refused.
	check_eq("udp pktoptions removed", sys_setsockopt(fd, SOL_IPV6, IPV6_2292PKTOPTIONS,
							   control, 0), 0);
	(void)sys_close(fd);
	fd = sys_socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
	check_eq("raw addrform", addrform(fd), -ENOPROTOOPT);
	(void)sys_close(fd);
	return check_summary();
}

int
addrform_cases(const u8 *addr, long tcp_port, long udp_port, const u8 *native)
{
	addrform_tcp(addr, tcp_port);
	addrform_udp(addr, udp_port, native);
	return check_summary();
}

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	u8 addr[16], native[16];
	// Stays 2 when the arguments fit no mode. A malformed address fails its parse inside the
	// condition and so ends at the usage line as well.
	int status = 2;
	if (argc < 2)
		status = local_cases();
	else if (argc == 5 && text_equal(argv[1], "serve"))
		status = serve(text_decimal(argv[2]), text_decimal(argv[3]), text_decimal(argv[4]));
	else if (argc == 6 && text_equal(argv[1], "connect") && parse_hex_address(argv[2], addr))
		status = connect(addr, text_decimal(argv[3]), text_decimal(argv[4]), argv[5]);
	else if (argc == 4 && text_equal(argv[1], "pktoptions"))
		status = pktoptions(text_decimal(argv[2]), text_decimal(argv[3]));
	else if (argc == 6 && text_equal(argv[1], "addrform") && parse_hex_address(argv[2], addr) &&
		 parse_hex_address(argv[5], native))
		status = addrform_cases(addr, text_decimal(argv[3]), text_decimal(argv[4]), native);
	else
		print("usage: tcp6_echo serve PORT V6ONLY COUNT | connect HEX PORT SCOPE TEXT | "
		      "addrform HEX TCPPORT UDPPORT NATIVEHEX | pktoptions PORT REFLECT\n");
	// The modes return instead of exiting, so their last buffered lines all go out here.
	print_flush();
	return status;
}
