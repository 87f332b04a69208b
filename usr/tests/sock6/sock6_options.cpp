// The IPv6 level of UDP sockets as a program sees it. Without arguments the option table,
// the refused sends, the reconnects of a resolver's address sort over lo and the
// flow-label table, which need no peer; against a host at
// 2001:db8::1 one of these modes:
//   sock6_options table        the level-41 option table (good values read back, refused
//                              values and lengths, the privileged ones as an ordinary
//                              user), sticky headers, malformed send control messages with
//                              the socket and buffer counts back at their start, two sends
//                              whose hop limit and traffic class the host checks, corked
//                              sends (UDP_CORK, MSG_MORE) the host sees joined, an
//                              error-queue record of the host's port unreachable, and the
//                              connect refusals; one line per case and the closing count
//   sock6_options receive P N  N datagrams on port P with packet information, hop limit
//                              and traffic class on, one line each ("rx ...")
//   sock6_options ping ID      an ICMPv6 ping socket bound to identifier ID: its refused
//                              sends, then one Echo Request to the host whose header says
//                              identifier 0x4242, and the reply ("reply ID SEQ LEN")
//   sock6_options pingsock     whether a ping socket can be made ("pingsock RESULT")
//   sock6_options flowlabel    the flow-label manager: created labels, the share table with
//                              a second socket (and an ordinary user's), refused requests,
//                              the 33rd label of an ordinary user's socket, /proc lines,
//                              and one datagram to the host carrying a label ("label HEX")
//   sock6_options raw          raw sockets: the checksum option's offsets and levels, the
//                              ICMPv6 filter (an Echo Reply reaches the socket that lets it
//                              through, not the one that blocks it), refused sends, and one
//                              protocol-89 datagram to the host with the kernel's checksum
//                              at offset 2 (the host checks it)
#include <uapi/errno.h>
#include <uapi/net/errqueue.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>
#include <uapi/time.h>
#include <uapi/net/udp.h>
#include <usr/check.h>
#include <usr/control_message.h>
#include <usr/interface.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/slabinfo.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>
#include <usr/user.h>

using namespace kernel;
using namespace usr;

namespace {

const u8 host[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Swaps the two bytes, so the same function converts to network order and back. The operands are
// promoted to int before the shifts, and the u16 cast cuts off what rises above bit 15: 0x1234
// becomes 0x123412, then 0x3412.
u16
be16(u16 v)
{
	return u16(v << 8 | v >> 8);
}

// Reverses the four bytes and is its own inverse. The label tests use it both ways: be32(0x54321)
// gives 0x21430500 for a request, and be32 of a label from the kernel gives the number to print.
u32
be32(u32 v)
{
	return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

// Takes the port in host order and the address as 16 bytes already in network order. Flow
// information and scope id stay zero; the cases that need them set them on the returned copy.
sockaddr_in6
address6(const u8 *addr, u16 port)
{
	sockaddr_in6 sin6 = {};
	sin6.sin6_family = AF_INET6;
	sin6.sin6_port = be16(port);
	__builtin_memcpy(sin6.sin6_addr, addr, 16);
	return sin6;
}

long
udp6_socket()
{
	return sys_socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
}

// Returns the option's value or the negative error through the same long, which is why the reads
// column of integer_table can hold 33 in one row and -ENOTCONN in another. The value starts at -1,
// so a call that reports success without writing does not pass for a stored 0.
long
get_int(long fd, int name, int len = 4)
{
	int value = -1;
	const long err = sys_getsockopt(fd, SOL_IPV6, name, &value, &len);
	return err < 0 ? err : value;
}

// Runs its rows in order on one socket, and the rows depend on each other: a refused row expects
// to read back what an earlier row stored. IPV6_UNICAST_HOPS is set to 33, then -2, 256 and a
// two-byte value are refused and must still read 33. Moving or inserting a row can change the
// expected reads of later rows for the same option.
void
integer_table(long fd)
{
	struct row {
		const char *name;
		int option;
		int value;
		// The length handed to setsockopt, which need not match the int behind it. In the
		// eight-byte row the range covers value and this field, so it still lies inside the row.
		int len;
		long want;
		// What get_int must return after the set, whether the set was accepted or refused: a
		// value, or a negative error for options that cannot be read in this state.
		long reads;
	} const rows[] = {
		{"IPV6_UNICAST_HOPS 33", IPV6_UNICAST_HOPS, 33, 4, 0, 33},
		{"IPV6_UNICAST_HOPS -2 is refused", IPV6_UNICAST_HOPS, -2, 4, -EINVAL, 33},
		{"IPV6_UNICAST_HOPS 256 is refused", IPV6_UNICAST_HOPS, 256, 4, -EINVAL, 33},
		{"IPV6_UNICAST_HOPS in two bytes is refused", IPV6_UNICAST_HOPS, 5, 2, -EINVAL, 33},
		{"IPV6_UNICAST_HOPS -1 reads the default", IPV6_UNICAST_HOPS, -1, 4, 0, 64},
		{"IPV6_MULTICAST_HOPS -1 stores 1", IPV6_MULTICAST_HOPS, -1, 4, 0, 1},
		{"IPV6_MULTICAST_HOPS 256 is refused", IPV6_MULTICAST_HOPS, 256, 4, -EINVAL, 1},
		{"IPV6_MULTICAST_LOOP 2 is refused", IPV6_MULTICAST_LOOP, 2, 4, -EINVAL, 1},
		{"IPV6_MULTICAST_LOOP 0", IPV6_MULTICAST_LOOP, 0, 4, 0, 0},
		{"IPV6_MULTICAST_IF of no device", IPV6_MULTICAST_IF, 99, 4, -ENODEV, 0},
		{"IPV6_MULTICAST_IF 1", IPV6_MULTICAST_IF, 1, 4, 0, 1},
		{"IPV6_MTU_DISCOVER 5", IPV6_MTU_DISCOVER, 5, 4, 0, 5},
		{"IPV6_MTU_DISCOVER 6 is refused", IPV6_MTU_DISCOVER, 6, 4, -EINVAL, 5},
		{"IPV6_MTU 1000 is refused; unconnected it has none", IPV6_MTU, 1000, 4, -EINVAL,
		 -ENOTCONN},
		{"IPV6_MTU 1280", IPV6_MTU, 1280, 4, 0, -ENOTCONN},
		{"IPV6_MTU 0", IPV6_MTU, 0, 4, 0, -ENOTCONN},
		{"IPV6_RECVERR", IPV6_RECVERR, 1, 4, 0, 1},
		{"IPV6_V6ONLY before bind", IPV6_V6ONLY, 1, 4, 0, 1},
		{"IPV6_V6ONLY in one byte is refused", IPV6_V6ONLY, 0, 1, -EINVAL, 1},
		{"flow information sending", IPV6_FLOWINFO_SEND, 1, 4, 0, 1},
		{"IPV6_RECVPKTINFO", IPV6_RECVPKTINFO, 1, 4, 0, 1},
		{"IPV6_RECVPKTINFO in two bytes is refused", IPV6_RECVPKTINFO, 0, 2, -EINVAL, 1},
		{"IPV6_RECVHOPLIMIT", IPV6_RECVHOPLIMIT, 7, 4, 0, 1},
		{"IPV6_RECVTCLASS", IPV6_RECVTCLASS, 1, 4, 0, 1},
		{"IPV6_RECVRTHDR", IPV6_RECVRTHDR, 1, 4, 0, 1},
		{"IPV6_RECVHOPOPTS", IPV6_RECVHOPOPTS, 1, 4, 0, 1},
		{"IPV6_RECVDSTOPTS off", IPV6_RECVDSTOPTS, 0, 4, 0, 0},
		{"IPV6_RECVPATHMTU", IPV6_RECVPATHMTU, 1, 4, 0, 1},
		{"the older packet information", IPV6_2292PKTINFO, 1, 4, 0, 1},
		{"flow information", IPV6_FLOWINFO, 1, 4, 0, 1},
		{"original destination", IPV6_ORIGDSTADDR, 1, 4, 0, 1},
		{"IPV6_DONTFRAG", IPV6_DONTFRAG, 1, 4, 0, 1},
		{"IPV6_DONTFRAG in one byte reads no value", IPV6_DONTFRAG, 1, 1, 0, 0},
		{"IPV6_TCLASS 0x28", IPV6_TCLASS, 0x28, 4, 0, 0x28},
		{"IPV6_TCLASS 256 is refused", IPV6_TCLASS, 256, 4, -EINVAL, 0x28},
		{"IPV6_TCLASS -1 stores 0", IPV6_TCLASS, -1, 4, 0, 0},
		{"automatic flow labels", IPV6_AUTOFLOWLABEL, 1, 4, 0, 1},
		{"IPV6_ADDR_PREFERENCES temporary and public is refused", IPV6_ADDR_PREFERENCES,
		 3, 4, -EINVAL, 0x500},
		{"IPV6_ADDR_PREFERENCES an unknown bit is refused", IPV6_ADDR_PREFERENCES, 0x10,
		 4, -EINVAL, 0x500},
		{"IPV6_ADDR_PREFERENCES temporary", IPV6_ADDR_PREFERENCES, 1, 4, 0, 0x401},
		{"IPV6_ADDR_PREFERENCES care-of keeps temporary", IPV6_ADDR_PREFERENCES, 4, 4, 0,
		 0x5},
		{"IPV6_ADDR_PREFERENCES public and home", IPV6_ADDR_PREFERENCES, 0x402, 4, 0, 0x402},
		{"IPV6_MINHOPCOUNT 256 is refused", IPV6_MINHOPCOUNT, 256, 4, -EINVAL, 0},
		{"IPV6_MINHOPCOUNT 10", IPV6_MINHOPCOUNT, 10, 4, 0, 10},
		{"IPV6_UNICAST_IF of no device", IPV6_UNICAST_IF, int(be32(99)), 4, -EADDRNOTAVAIL,
		 0},
		{"IPV6_UNICAST_IF in eight bytes is refused", IPV6_UNICAST_IF, int(be32(1)), 8,
		 -EINVAL, 0},
		{"IPV6_UNICAST_IF 1 in network order", IPV6_UNICAST_IF, int(be32(1)), 4, 0,
		 int(be32(1))},
		{"the router alert is for raw sockets", IPV6_ROUTER_ALERT, 1, 4, -ENOPROTOOPT,
		 -ENOPROTOOPT},
		{"IPV6_CHECKSUM is for raw sockets", IPV6_CHECKSUM, 2, 4, -ENOPROTOOPT,
		 -ENOPROTOOPT},
		{"IPV6_NEXTHOP is not taken", IPV6_NEXTHOP, 0, 4, -ENOPROTOOPT, -ENOPROTOOPT},
		{"the address form of an unconnected socket", IPV6_ADDRFORM, AF_INET, 4,
		 -ENOTCONN, -ENOTCONN},
		{"the address form AF_INET6 is refused", IPV6_ADDRFORM, AF_INET6, 4, -EINVAL,
		 -ENOTCONN},
		{"an unknown name", 99, 1, 4, -ENOPROTOOPT, -ENOPROTOOPT},
	};
	// Address preferences show how the state builds up: the untouched socket reads 0x500, setting
	// 1 gives 0x401, setting 4 then gives 0x5 because the earlier 1 is kept, and setting 0x402
	// replaces both halves.
	for (const row &r : rows) {
		const long got = sys_setsockopt(fd, SOL_IPV6, r.option, &r.value, r.len);
		const long reads = get_int(fd, r.option);
		check(r.name, got == r.want && reads == r.reads, "result or value read back");
		// The check above passes a fixed text, so the actual numbers are printed separately, and
		// just for a mismatch.
		if (got != r.want || reads != r.reads)
			print("  set %ld (want %ld), reads %ld (want %ld)\n", got, r.want, reads, r.reads);
	}
}

void
lengths_and_levels(long fd)
{
	(void)sys_setsockopt(fd, SOL_IPV6, IPV6_TCLASS, "\x30\0\0\0", 4);
	u8 buf[8];
	// A fill that differs from the option's bytes shows how far the kernel wrote: after the
	// one-byte read, buf[0] must be 0x30 and buf[1] still 0xee.
	__builtin_memset(buf, 0xee, sizeof buf);
	int len = 1;
	long err = sys_getsockopt(fd, SOL_IPV6, IPV6_TCLASS, buf, &len);
	check("IPV6_TCLASS into one byte", err == 0 && len == 1 && buf[0] == 0x30 && buf[1] == 0xee);
	// The length goes in as the buffer's size and comes back as the bytes written, so it is set
	// anew before the next call. Here 8 goes in and 4 must come out.
	len = 8;
	err = sys_getsockopt(fd, SOL_IPV6, IPV6_TCLASS, buf, &len);
	check("IPV6_TCLASS into eight bytes gives an int", err == 0 && len == 4);
	len = -1;
	check_eq("getsockopt with a negative length",
		 sys_getsockopt(fd, SOL_IPV6, IPV6_TCLASS, buf, &len), -EINVAL);
	check_eq("setsockopt from a bad pointer",
		 sys_setsockopt(fd, SOL_IPV6, IPV6_TCLASS, reinterpret_cast<void *>(0x10), 4),
		 -EFAULT);
	const int ttl = 9;
	check_eq("level 0 reaches the IPv4 options", sys_setsockopt(fd, SOL_IP, IP_TTL, &ttl, 4), 0);
	check_eq("another level is refused", sys_setsockopt(fd, 99, 1, &ttl, 4), -ENOPROTOOPT);
	u8 info[20] = {};
	check_eq("IPV6_PKTINFO in 19 bytes", sys_setsockopt(fd, SOL_IPV6, IPV6_PKTINFO, info, 19),
		 -EINVAL);
	// All 20 bytes are zero here, that is the unspecified address and interface 0, so the accepted
	// call pins the socket to no source and no device.
	check_eq("IPV6_PKTINFO sticky", sys_setsockopt(fd, SOL_IPV6, IPV6_PKTINFO, info, 20), 0);
	len = sizeof info;
	check_eq("IPV6_PKTINFO cannot be read",
		 sys_getsockopt(fd, SOL_IPV6, IPV6_PKTINFO, info, &len), -ENOPROTOOPT);
	// Room for the whole answer: a 28-byte socket address followed by a 4-byte MTU, the layout
	// connect_refusals reads on a connected socket.
	u8 pmtu[32];
	len = 8;
	// The socket has no route either, yet the short buffer must give -EINVAL and not -ENOTCONN:
	// the length is judged before the route is looked for. The next call, with 32 bytes, gets past
	// that test.
	check_eq("IPV6_PATHMTU into 8 bytes", sys_getsockopt(fd, SOL_IPV6, IPV6_PATHMTU, pmtu, &len),
		 -EINVAL);
	len = sizeof pmtu;
	check_eq("IPV6_PATHMTU without a route",
		 sys_getsockopt(fd, SOL_IPV6, IPV6_PATHMTU, pmtu, &len), -ENOTCONN);
}

// A 24-byte type-0 routing header naming one address; an 8-byte hop-by-hop header of
// padding.
const u8 rthdr0[24] = {17, 2, 0, 1};
// The second byte is the header's length in units of 8 bytes beyond the first 8, so 0 means 8
// bytes in all. That is the option length flowexpiry expects to see in the label's line while the
// label is held.
const u8 hbh_pad[8] = {17, 0, 1, 4, 0, 0, 0, 0};

// Leaves the socket without sticky headers. Each header goes through a refused form before its
// removal, and each removal is confirmed by a read that must give length 0.
void
sticky_headers(long fd)
{
	check_eq("IPV6_RTHDR of a type-0 header is refused",
		 sys_setsockopt(fd, SOL_IPV6, IPV6_RTHDR, rthdr0, sizeof rthdr0), -EINVAL);
	// The type-0 header was refused just before, so nothing is stored at this point; removing a
	// header that is not there must still succeed.
	check_eq("IPV6_RTHDR of length 0 removes it", sys_setsockopt(fd, SOL_IPV6, IPV6_RTHDR, "", 0),
		 0);
	u8 back[16];
	int len = sizeof back;
	check("and none is read back",
	      sys_getsockopt(fd, SOL_IPV6, IPV6_RTHDR, back, &len) == 0 && len == 0);
	check_eq("IPV6_HOPOPTS of 12 bytes is refused",
		 sys_setsockopt(fd, SOL_IPV6, IPV6_HOPOPTS, hbh_pad, 12), -EINVAL);
	check_eq("IPV6_HOPOPTS of 8 bytes", sys_setsockopt(fd, SOL_IPV6, IPV6_HOPOPTS, hbh_pad, 8), 0);
	len = sizeof back;
	check("reads back its bytes", sys_getsockopt(fd, SOL_IPV6, IPV6_HOPOPTS, back, &len) == 0 &&
					      len == 8 && bytes_equal(back, hbh_pad, 8));
	check_eq("IPV6_HOPOPTS of length 0 removes it",
		 sys_setsockopt(fd, SOL_IPV6, IPV6_HOPOPTS, "", 0), 0);
	// The read before left 8 in len. Without the reset this read would offer an 8-byte buffer
	// instead of the full 16.
	len = sizeof back;
	check("and reads back empty",
	      sys_getsockopt(fd, SOL_IPV6, IPV6_HOPOPTS, back, &len) == 0 && len == 0);
}

// Runs under as_ordinary_user and reports by its result: every comparison that goes wrong adds
// one, and local_cases expects 0. If the socket itself could not be made, all five calls fail with
// another error and the result is 5.
int
unprivileged_cases()
{
	const long fd = udp6_socket();
	int failed = 0;
	const int on = 1;
	failed += sys_setsockopt(fd, SOL_IPV6, IPV6_HOPOPTS, hbh_pad, 8) != -EPERM;
	failed += sys_setsockopt(fd, SOL_IPV6, IPV6_DSTOPTS, hbh_pad, 8) != -EPERM;
	failed += sys_setsockopt(fd, SOL_IPV6, IPV6_TRANSPARENT, &on, 4) != -EPERM;
	failed += sys_setsockopt(fd, SOL_IPV6, IPV6_IPSEC_POLICY, &on, 4) != -EPERM;
	// Taking a header off needs no right.
	failed += sys_setsockopt(fd, SOL_IPV6, IPV6_HOPOPTS, "", 0) != 0;
	sys_close(fd);
	return failed;
}

// sendmsg of "x" to the host's discard port with the control bytes given.
long
send_with_control(long fd, const void *control, u32 controllen)
{
	sockaddr_in6 to = address6(host, 9);
	// The qualifier is needed: inside this namespace the plain name finds the three-argument
	// function being defined here, which hides the library's five-argument one. On success the
	// result is the payload's length, 1.
	return usr::send_with_control(fd, &to, sizeof to, control, controllen);
}

// One control message as it lies in the buffer of sendmsg, with the data directly behind the
// header. The 28 data bytes hold the largest payload used here, the 24-byte routing header.
// Callers pass the control length separately, so the unused tail is not offered to the kernel.
struct alignas(4) control_message {
	cmsghdr h;
	u8 data[28];
};

// Builds a level-41 message whose header states the full datalen, while the copy is capped at the
// 28 bytes of data. Bytes that are not filled stay zero.
control_message
message(int type, u32 datalen, const void *data)
{
	control_message m = {};
	m.h = {.cmsg_len = cmsg_len(datalen), .cmsg_level = SOL_IPV6, .cmsg_type = type};
	__builtin_memcpy(m.data, data, datalen > sizeof m.data ? sizeof m.data : datalen);
	return m;
}

// Stores the int's four bytes as they lie in memory. A value the kernel wants in network order,
// such as a flow label, has to be converted by the caller first.
control_message
int_message(int type, int value)
{
	return message(type, 4, &value);
}

// Lays out packet information as the source address in bytes 0 to 15 and the interface index in
// bytes 16 to 19, the same offsets print_control reads. Index 0 names no particular device.
control_message
pktinfo_message(const u8 *addr, int ifindex)
{
	u8 info[20];
	__builtin_memcpy(info, addr, 16);
	__builtin_memcpy(info + 16, &ifindex, 4);
	return message(IPV6_PKTINFO, 20, info);
}

// The start of a file (up to size - 1 bytes, terminated): the bytes read, or an error.
long
read_file(const char *path, char *text, long size)
{
	const long fd = sys_open(path, 0, 0);
	if (fd < 0)
		return fd;
	long n = 0, got;
	// A /proc file may come in several pieces, so reading goes on until the end, an error or a
	// full buffer. At most size - 1 bytes are taken, which keeps the last byte free for the
	// terminator. An error after some bytes still returns those bytes.
	while (n < size - 1 && (got = sys_read(fd, text + n, size - 1 - n)) > 0)
		n += got;
	text[n] = 0;
	sys_close(fd);
	return n;
}

// Tries the part at every position of the text. The comparison cannot run past the text's end,
// because the terminator differs from any remaining character of the part. An empty text gives
// false whatever the part is.
bool
text_contains(const char *text, const char *part)
{
	for (; *text; text++) {
		long i = 0;
		while (part[i] && text[i] == part[i])
			i++;
		if (!part[i])
			return true;
	}
	return false;
}

long
udp6_inuse()
{
	char text[256] = {};
	if (read_file("/proc/net/sockstat6", text, sizeof text) <= 0)
		return -1;
	const char *p = text;
	while (*p && !(p[0] == 'U' && p[1] == 'D' && p[2] == 'P' && p[3] == '6'))
		p++;
	while (*p && (*p < '0' || *p > '9'))
		p++;
	return *p ? text_decimal(p) : -1;
}

// Refused before any route is looked up; the sockets and buffers of the table are all
// given back.
void
malformed_sends()
{
	const long inuse = udp6_inuse();
	// The slab counts are taken before the test socket is opened and compared after it is closed,
	// so a refused send that kept a buffer or a reference to the socket would show as a
	// difference.
	const long socks = slab_active_objects("/proc/slabinfo", "UDPv6");
	const long buffers = slab_active_objects("/proc/slabinfo", "skbuff_head_cache");
	const u8 zero[16] = {};
	// anycast_source later joins this same address, which makes it a valid source while joined.
	// The case below expects -EINVAL, so it relies on running before that join, as local_cases
	// does in table().
	const u8 stranger[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99};
	struct row {
		const char *name;
		control_message m;
		// The control space offered to the kernel, independent of the length the message claims.
		// The row "past the buffer" offers room for 4 data bytes while its header claims 8.
		u32 controllen;
		u32 cmsg_len;	// 0: as made
		long want;
	} rows[] = {
		{"a control message shorter than its header", int_message(IPV6_HOPLIMIT, 5),
		 cmsg_space(4), 8, -EINVAL},
		{"a control message past the buffer", int_message(IPV6_HOPLIMIT, 5), cmsg_space(4),
		 cmsg_len(8), -EINVAL},
		{"a huge control message length", int_message(IPV6_HOPLIMIT, 5), cmsg_space(4),
		 0xffffffffu, -EINVAL},
		{"IPV6_HOPLIMIT of 8 bytes", int_message(IPV6_HOPLIMIT, 5), cmsg_space(8),
		 cmsg_len(8), -EINVAL},
		{"IPV6_HOPLIMIT 256", int_message(IPV6_HOPLIMIT, 256), cmsg_space(4), 0, -EINVAL},
		{"IPV6_TCLASS of 2 bytes", int_message(IPV6_TCLASS, 5), cmsg_space(4), cmsg_len(2),
		 -EINVAL},
		{"IPV6_TCLASS -2", int_message(IPV6_TCLASS, -2), cmsg_space(4), 0, -EINVAL},
		{"IPV6_DONTFRAG 2", int_message(IPV6_DONTFRAG, 2), cmsg_space(4), 0, -EINVAL},
		{"IPV6_RTHDR of any type", message(IPV6_RTHDR, 24, rthdr0), cmsg_space(24), 0,
		 -EINVAL},
		{"IPV6_PKTINFO of 16 bytes", pktinfo_message(zero, 0), cmsg_space(20), cmsg_len(16),
		 -EINVAL},
		{"IPV6_PKTINFO naming no device", pktinfo_message(zero, 99), cmsg_space(20), 0,
		 -ENODEV},
		{"IPV6_PKTINFO with a source not here", pktinfo_message(stranger, 0),
		 cmsg_space(20), 0, -EINVAL},
		{"IPV6_HOPOPTS shorter than its length field", message(IPV6_HOPOPTS, 4, "\x11\x01"),
		 cmsg_space(4), 0, -EINVAL},
		{"an unknown level-41 type", int_message(200, 1), cmsg_space(4), 0, -EINVAL},
	};
	const long fd = udp6_socket();
	// The rows are not const because a nonzero cmsg_len is patched into the prepared header first.
	// One socket serves all of them, so a refused send must also leave it fit for the next.
	for (row &r : rows) {
		if (r.cmsg_len)
			r.m.h.cmsg_len = r.cmsg_len;
		check_eq(r.name, send_with_control(fd, &r.m, r.controllen), r.want);
	}
	sockaddr_in6 to = address6(host, 9);
	// 24 bytes is the length of the address form without sin6_scope_id, which UDP still takes, so
	// 23 is the first length too short. Ping sockets want the full 28 bytes, which is why ping()
	// expects 24 to be refused.
	check_eq("sendto with a 23-byte name", sys_sendto(fd, "x", 1, 0, &to, 23), -EINVAL);
	sockaddr_in6 other = to;
	other.sin6_family = 99;
	check_eq("sendto another family", sys_sendto(fd, "x", 1, 0, &other, sizeof other),
		 -EAFNOSUPPORT);
	sys_close(fd);
	// Freed sockets leave after a grace period; the counts settle within a tick or two.
	sleep_ms(100);
	check_eq("UDP6 sockets in use are back at their start", udp6_inuse(), inuse);
	check_eq("UDPv6 objects are back at their start",
		 slab_active_objects("/proc/slabinfo", "UDPv6"), socks);
	check_eq("buffer heads are back at their start",
		 slab_active_objects("/proc/slabinfo", "skbuff_head_cache"), buffers);
}

// The host checks that these leave with hop limit 7 and traffic class 0x20 ("mark" first).
void
good_sends(long fd)
{
	struct alignas(4) {
		control_message a;
	} one = {int_message(IPV6_HOPLIMIT, 7)};
	// Offers cmsg_space(4) bytes and not the whole structure; otherwise the zeroed tail would be
	// parsed as a further message whose length is 0.
	check_eq("an IPV6_HOPLIMIT control message", send_with_control(fd, &one, cmsg_space(4)), 1);
	// Two messages back to back. Each value is 4 bytes, so the second header starts exactly at
	// cmsg_space(4), where the kernel looks for it. Its level 0x1234 does not belong to IPv6 and
	// must be skipped without failing the send.
	struct alignas(4) two_messages {
		cmsghdr h1;
		int v1;
		cmsghdr h2;
		int v2;
	} two = {{cmsg_len(4), SOL_IPV6, IPV6_TCLASS}, 0x20, {cmsg_len(4), 0x1234, 1}, 0};
	check_eq("IPV6_TCLASS beside another level's message",
		 send_with_control(fd, &two, sizeof two), 1);
	// -1 is the one negative hop limit that is accepted, meaning the socket's or route's own
	// value; malformed_sends covers 256, which is refused.
	const int unset = -1;
	control_message m = int_message(IPV6_HOPLIMIT, unset);
	check_eq("IPV6_HOPLIMIT -1 takes the default", send_with_control(fd, &m, cmsg_space(4)), 1);
}

// The board answers for 2001:db8::99 as anycast: a packet-information source may name it
// (the host sees "anycast" from it); an address it neither holds nor answers for may not.
void
anycast_source()
{
	const long fd = udp6_socket();
	const u8 anycast[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99};
	const u8 stranger[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x77};
	ipv6_mreq join = {};
	__builtin_memcpy(join.ipv6mr_multiaddr, anycast, 16);
	// The join names its device by index, here eth0. The packet-information message below leaves
	// its index 0, so the source must be accepted on the strength of the address alone.
	join.ipv6mr_interface = u32(interface_index("eth0"));
	check_eq("joining 2001:db8::99 as anycast",
		 sys_setsockopt(fd, SOL_IPV6, IPV6_JOIN_ANYCAST, &join, sizeof join), 0);
	sockaddr_in6 to = address6(host, 9);
	const control_message from_anycast = pktinfo_message(anycast, 0);
	// The message is put together by hand because the send_with_control helper fixes the payload
	// to "x", and the host has to recognise this datagram by its 7-byte text. The structures hold
	// addresses as 32-bit numbers, hence the casts.
	kernel::user_msg_iovec v = {reinterpret_cast<u32>("anycast"), 7};
	kernel::user_msghdr m = {};
	m.msg_name = reinterpret_cast<u32>(&to);
	m.msg_namelen = sizeof to;
	m.msg_iov = reinterpret_cast<u32>(&v);
	m.msg_iovlen = 1;
	m.msg_control = reinterpret_cast<u32>(&from_anycast);
	m.msg_controllen = from_anycast.h.cmsg_len;
	check_eq("an anycast packet-information source", sys_sendmsg(fd, &m, 0), 7);
	const control_message from_stranger = pktinfo_message(stranger, 0);
	check_eq("a source neither held nor answered for",
		 send_with_control(fd, &from_stranger, from_stranger.h.cmsg_len), -EINVAL);
	sys_close(fd);
}

// Two corked sends leave as one datagram each way: UDP_CORK taken off, and MSG_MORE.
void
corked_sends()
{
	const long fd = udp6_socket();
	sockaddr_in6 to = address6(host, 9);
	const int on = 1, off = 0;
	// Both corked sends return their own 2 bytes although nothing leaves yet. Taking the option
	// off sends the pending data as one datagram, "cork".
	check_eq("UDP_CORK on", sys_setsockopt(fd, SOL_UDP, UDP_CORK, &on, 4), 0);
	check_eq("a corked send", sys_sendto(fd, "co", 2, 0, &to, sizeof to), 2);
	check_eq("and another", sys_sendto(fd, "rk", 2, 0, &to, sizeof to), 2);
	check_eq("UDP_CORK off sends them", sys_setsockopt(fd, SOL_UDP, UDP_CORK, &off, 4), 0);
	// MSG_MORE holds back just this send; the next one without the flag completes the datagram,
	// "more". Both sends name the same destination.
	check_eq("a send with MSG_MORE", sys_sendto(fd, "mo", 2, MSG_MORE, &to, sizeof to), 2);
	check_eq("and its end", sys_sendto(fd, "re", 2, 0, &to, sizeof to), 2);
	// No later send completes this one, so closing the socket discards the queued 4 bytes. The
	// send itself still reports 4.
	check_eq("a send with MSG_MORE left when the socket closes",
		 sys_sendto(fd, "lost", 4, MSG_MORE, &to, sizeof to), 4);
	sys_close(fd);
}

// A datagram to a port the host does not serve draws a port unreachable: one error-queue
// record naming the datagram's destination and the ICMPv6 sender, and nothing after it.
void
error_queue()
{
	const long fd = udp6_socket();
	const int on = 1;
	(void)sys_setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on);
	sockaddr_in6 to = address6(host, 9);
	// IPV6_RECVERR has to be on by now: without it the ICMPv6 error for this unconnected socket
	// would not be queued, and the loop below would run out.
	check_eq("a datagram to an unserved port", sys_sendto(fd, "probe", 5, 0, &to, sizeof to), 5);
	alignas(4) u8 control[128];
	char data[16] = {};
	sockaddr_in6 name = {};
	user_msg_iovec v = {reinterpret_cast<u32>(data), sizeof data};
	user_msghdr m = {};
	m.msg_name = reinterpret_cast<u32>(&name);
	m.msg_namelen = sizeof name;
	m.msg_iov = reinterpret_cast<u32>(&v);
	m.msg_iovlen = 1;
	m.msg_control = reinterpret_cast<u32>(control);
	m.msg_controllen = sizeof control;
	long got = -EAGAIN;
	// The error needs a round trip to the host, so the queue is polled every 50 ms, for 3 seconds
	// at most. A result other than -EAGAIN ends the wait at once.
	for (int tries = 0; tries < 60 && got == -EAGAIN; tries++) {
		sleep_ms(50);
		got = sys_recvmsg(fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT);
	}
	check_eq("its error-queue record holds the payload", got, 5);
	check("named by the datagram's destination",
	      name.sin6_family == AF_INET6 && name.sin6_port == be16(9) &&
		      bytes_equal(name.sin6_addr, host, 16) && (m.msg_flags & MSG_ERRQUEUE));
	cmsghdr h;
	__builtin_memcpy(&h, control, sizeof h);
	// Starts zeroed and is filled only if level, type and length of the control message all match,
	// so a wrong message fails the check below instead of being read as a record.
	ipv6_recverr_data record = {};
	if (h.cmsg_level == SOL_IPV6 && h.cmsg_type == IPV6_RECVERR &&
	    h.cmsg_len == cmsg_len(sizeof record))
		__builtin_memcpy(&record, control + sizeof h, sizeof record);
	// The 44 bytes are the 16-byte error description and the 28-byte address of the sender. Type 1
	// with code 4 is ICMPv6 port unreachable, which the socket layer reports as ECONNREFUSED.
	check("with a 44-byte IPV6_RECVERR record from the host",
	      record.ee.ee_errno == ECONNREFUSED && record.ee.ee_origin == SO_EE_ORIGIN_ICMP6 &&
		      record.ee.ee_type == 1 && record.ee.ee_code == 4 &&
		      record.offender.sin6_family == AF_INET6 &&
		      bytes_equal(record.offender.sin6_addr, host, 16));
	if (got == 5)
		print("  errno %u origin %u type %u code %u\n", record.ee.ee_errno,
		      record.ee.ee_origin, record.ee.ee_type, record.ee.ee_code);
	// The first receive replaced this field with the length it used, so the full size is restored
	// before asking again.
	m.msg_controllen = sizeof control;
	check_eq("and nothing after it", sys_recvmsg(fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT), -EAGAIN);
	sys_close(fd);
}

void
connect_refusals()
{
	long fd = udp6_socket();
	const u8 link_local[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	sockaddr_in6 peer = address6(link_local, 9);
	// A link-local address is ambiguous without a device, so a zero scope id is refused as
	// malformed. The next case does name a device, one that does not exist, and therefore fails
	// later, at the route.
	check_eq("connect to fe80::1 without a scope id", sys_connect(fd, &peer, sizeof peer),
		 -EINVAL);
	peer.sin6_scope_id = 99;
	check_eq("connect to fe80::1 on no device finds no route",
		 sys_connect(fd, &peer, sizeof peer), -ENETUNREACH);
	sockaddr_in6 good = address6(host, 9);
	check_eq("connect with a 23-byte name", sys_connect(fd, &good, 23), -EINVAL);
	// The scope id of the refused connect stays the socket's device.
	sys_close(fd);
	fd = udp6_socket();
	check_eq("connect to the host", sys_connect(fd, &good, sizeof good), 0);
	// On an unconnected socket the same option reads -ENOTCONN in integer_table; the connect gives
	// the socket a route whose MTU can be reported.
	check_eq("IPV6_MTU of the route", get_int(fd, IPV6_MTU), 1500);
	u8 pmtu[32] = {};
	int len = sizeof pmtu;
	u32 mtu = 0;
	const long err = sys_getsockopt(fd, SOL_IPV6, IPV6_PATHMTU, pmtu, &len);
	// The MTU follows the 28-byte socket address at the start of the answer. It is copied out
	// because the byte buffer promises no alignment for a 32-bit read.
	__builtin_memcpy(&mtu, pmtu + 28, 4);
	check("IPV6_PATHMTU of the route", err == 0 && len == 32 && mtu == 1500);
	sys_close(fd);
}

// The local address getsockname gives: its family, and the address bytes in addr.
int
local_name(long fd, u8 *addr)
{
	sockaddr_in6 name = {};
	int len = sizeof name;
	// On failure addr is left unset. -1 is no address family, so local_name_is stops at its first
	// comparison and does not look at the bytes.
	if (sys_getsockname(fd, &name, &len) < 0)
		return -1;
	__builtin_memcpy(addr, name.sin6_addr, 16);
	return name.sin6_family;
}

bool
local_name_is(long fd, const u8 *expected)
{
	u8 addr[16];
	return local_name(fd, addr) == AF_INET6 && bytes_equal(addr, expected, 16);
}

// How a resolver library sorts its answers: one IPv6 socket connected to each answer in
// turn, disconnected (AF_UNSPEC) between them, with getsockname after each connect. After
// an IPv6 peer, an IPv4 one (AF_INET, or v4-mapped) must give the v4-mapped IPv4 source,
// and the IPv6 peer after it its IPv6 source again.
void
dual_stack_reconnects()
{
	const u8 loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	const u8 mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
	const u8 any[16] = {};
	const sockaddr_in6 to6 = address6(loopback6, 9), to_mapped = address6(mapped, 9);
	sockaddr_in to4 = {};
	to4.sin_family = AF_INET;
	to4.sin_port = be16(9);
	const u8 loopback4[4] = {127, 0, 0, 1};
	__builtin_memcpy(&to4.sin_addr, loopback4, 4);
	sockaddr unspec = {};
	unspec.sa_family = AF_UNSPEC;

	// Keeps lo up until the function returns, so it must outlive the connects below, which all
	// need a route over it.
	const loopback_up lo;
	check("lo up", lo.up);
	// A fresh socket matters here: integer_table turns IPV6_V6ONLY on for its own, and a socket in
	// that state refuses IPv4 peers, mapped or not.
	const long fd = udp6_socket();
	check("connect to ::1 names ::1", sys_connect(fd, &to6, sizeof to6) == 0 &&
						local_name_is(fd, loopback6));
	// Disconnecting also drops the source address the connect had chosen, since the socket was not
	// bound to one. getsockname must then show the zero address, not a leftover ::1.
	check("AF_UNSPEC leaves no local address", sys_connect(fd, &unspec, sizeof unspec) == 0 &&
						       local_name_is(fd, any));
	check("connect to 127.0.0.1 then names ::ffff:127.0.0.1",
	      sys_connect(fd, &to4, sizeof to4) == 0 && local_name_is(fd, mapped));
	// The && chain fixes the order: disconnect, connect, then look at the name. A failed step
	// skips the rest, so a name left from an earlier connect cannot satisfy the case.
	check("connect to ::1 again names ::1",
	      sys_connect(fd, &unspec, sizeof unspec) == 0 &&
		      sys_connect(fd, &to6, sizeof to6) == 0 && local_name_is(fd, loopback6));
	check("connect to ::ffff:127.0.0.1 then names it",
	      sys_connect(fd, &unspec, sizeof unspec) == 0 &&
		      sys_connect(fd, &to_mapped, sizeof to_mapped) == 0 &&
		      local_name_is(fd, mapped));
	sys_close(fd);
}

// The cases a socket alone answers: 0, or -1 without an IPv6 socket.
int
local_cases()
{
	const long fd = udp6_socket();
	check("an IPv6 UDP socket", fd >= 0);
	if (fd < 0)
		return -1;
	// These three share one socket on purpose and leave options behind on it. The cases that
	// follow open sockets of their own.
	integer_table(fd);
	lengths_and_levels(fd);
	sticky_headers(fd);
	sys_close(fd);
	check_eq("the privileged options as an ordinary user", as_ordinary_user(unprivileged_cases),
		 0);
	malformed_sends();
	// 0 means that the cases ran, not that they passed: failures are counted by check and come out
	// through check_summary.
	return 0;
}

int
table()
{
	if (local_cases())
		return check_summary();
	// A new socket with default options, since the host checks hop limit and traffic class on
	// these datagrams and the option table has changed both on its own socket.
	const long plain = udp6_socket();
	good_sends(plain);
	sys_close(plain);
	anycast_source();
	corked_sends();
	error_queue();
	connect_refusals();
	return check_summary();
}

// Called once per control message by receive(), between the "rx" and "flags" parts of a line, so
// it starts each piece with a space and prints no newline. Values are copied out with memcpy
// because data is a plain byte pointer. Unknown levels and types are printed by number and are not
// an error.
void
print_control(const cmsghdr &h, const u8 *data)
{
	if (h.cmsg_level != SOL_IPV6) {
		print(" level%d", h.cmsg_level);
		return;
	}
	int v;
	switch (h.cmsg_type) {
	case IPV6_PKTINFO: {
		int ifindex;
		__builtin_memcpy(&ifindex, data + 16, 4);
		print(" pktinfo %d ", ifindex);
		for (int i = 0; i < 16; i++)
			print("%02x", data[i]);
		return;
	}
	case IPV6_HOPLIMIT:
		__builtin_memcpy(&v, data, 4);
		print(" hoplimit %d", v);
		return;
	case IPV6_TCLASS:
		__builtin_memcpy(&v, data, 4);
		print(" tclass %d", v);
		return;
	default:
		print(" type%d", h.cmsg_type);
	}
}

int
receive(u16 port, int count)
{
	const long fd = udp6_socket();
	sockaddr_in6 any = {};
	any.sin6_family = AF_INET6;
	any.sin6_port = be16(port);
	if (fd < 0 || sys_bind(fd, &any, sizeof any) < 0)
		return 1;
	// A datagram that does not arrive makes the receive fail after 30 seconds, which ends the
	// program with "rx error" and status 1 instead of leaving it waiting.
	const timeval wait = {30, 0};
	(void)sys_setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
	const int options[] = {IPV6_RECVPKTINFO, IPV6_RECVHOPLIMIT, IPV6_RECVTCLASS};
	for (int option : options) {
		const int on = 1;
		(void)sys_setsockopt(fd, SOL_IPV6, option, &on, sizeof on);
	}
	// Printed and flushed only after the bind and the options, so whoever waits for this line can
	// send without losing a datagram or its control messages.
	print("receiving on %u\n", port);
	print_flush();
	for (int i = 0; i < count; i++) {
		alignas(4) u8 control[256];
		char data[64];
		user_msghdr m;
		const long got = receive_with_control(fd, data, sizeof data, control, sizeof control, &m);
		if (got < 0) {
			print("rx error %ld\n", got);
			return 1;
		}
		print("rx %ld", got);
		for_each_control_message(control, m.msg_controllen, print_control);
		print(" flags 0x%x\n", m.msg_flags);
	}
	sys_close(fd);
	return 0;
}

int
ping(u16 identifier)
{
	const long fd = sys_socket(AF_INET6, SOCK_DGRAM, IPPROTO_ICMPV6);
	check("a ping socket", fd >= 0);
	if (fd < 0)
		return check_summary();
	sockaddr_in6 here = {};
	here.sin6_family = AF_INET6;
	// For a ping socket the port field holds the ICMPv6 identifier. Requests leave with it and
	// replies are matched by it.
	here.sin6_port = be16(identifier);
	check_eq("bound to the identifier", sys_bind(fd, &here, sizeof here), 0);
	// An 8-byte Echo Request header (type 128) and 56 bytes of data. The identifier written here,
	// 0x4242, differs from the bound one, so the host can see that the kernel puts the socket's
	// own in its place.
	u8 request[8 + 56] = {128, 0, 0, 0, 0x42, 0x42, 0, 1};
	for (unsigned i = 8; i < sizeof request; i++)
		request[i] = u8(i);
	sockaddr_in6 to = address6(host, 0);
	const u8 mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1};
	sockaddr_in6 v4 = address6(mapped, 0);
	// The refused sends all come before the valid one. If one of them did leave, its reply could
	// be taken for the reply to the real request.
	check_eq("to a v4-mapped address", sys_sendto(fd, request, sizeof request, 0, &v4, sizeof v4),
		 -EINVAL);
	check_eq("with a 24-byte name", sys_sendto(fd, request, sizeof request, 0, &to, 24), -EINVAL);
	sockaddr_in6 other = to;
	other.sin6_family = AF_INET;
	check_eq("to another family", sys_sendto(fd, request, sizeof request, 0, &other, sizeof other),
		 -EAFNOSUPPORT);
	const u8 link_local[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	sockaddr_in6 ll = address6(link_local, 0);
	check_eq("to a link-local address without a device",
		 sys_sendto(fd, request, sizeof request, 0, &ll, sizeof ll), -EINVAL);
	// 8 is the Echo Request type of ICMP for IPv4; on an ICMPv6 ping socket just type 128 is
	// accepted.
	u8 wrong[8] = {8, 0, 0, 0, 0, 0, 0, 1};
	check_eq("an ICMP (v4) Echo Request", sys_sendto(fd, wrong, sizeof wrong, 0, &to, sizeof to),
		 -EINVAL);
	check_eq("no destination", sys_sendto(fd, request, sizeof request, 0, nullptr, 0),
		 -EDESTADDRREQ);
	check_eq("an Echo Request to the host",
		 sys_sendto(fd, request, sizeof request, 0, &to, sizeof to), long(sizeof request));
	const timeval wait = {5, 0};
	(void)sys_setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
	u8 reply[128] = {};
	sockaddr_in6 from = {};
	int fromlen = sizeof from;
	const long got = sys_recvfrom(fd, reply, sizeof reply, 0, &from, &fromlen);
	check_eq("its reply", got, long(sizeof request));
	static char listing[4096];
	(void)read_file("/proc/net/icmp6", listing, sizeof listing);
	// 03E8 is hexadecimal for 1000, so this case holds only when the program is started with
	// identifier 1000.
	check("/proc/net/icmp6 lists it with its identifier as port",
	      text_contains(listing, "  sl  local_address                         remote_address") &&
		      text_contains(listing, ":03E8 00000000000000000000000000000000:0000 07 "));
	// Identifier and sequence number are put together from network order: the bytes 0x03 and 0xE8
	// print as 1000. A reply shorter than the 8-byte header prints no line.
	if (got >= 8)
		print("reply %u %u %ld\n", unsigned(reply[4] << 8 | reply[5]),
		      unsigned(reply[6] << 8 | reply[7]), got);
	check("from the host", fromlen == int(sizeof from) && bytes_equal(from.sin6_addr, host, 16));
	// The comparison starts after the 8-byte header, because type, checksum and identifier differ
	// between request and reply.
	check("carrying the data", got == long(sizeof request) &&
					   bytes_equal(reply + 8, request + 8, sizeof request - 8));
	sys_close(fd);
	return check_summary();
}

// Like get_int, but for any level, because the raw socket options are read at SOL_RAW as well as
// at SOL_IPV6. For IPV6_CHECKSUM a result of -1 is the option's own "off".
long
get_level_int(long fd, int level, int name)
{
	int value = 0, len = 4;
	const long err = sys_getsockopt(fd, level, name, &value, &len);
	return err < 0 ? err : value;
}

void
raw_checksum_options()
{
	const long fd = sys_socket(AF_INET6, SOCK_RAW, 89);
	check("a raw socket of protocol 89", fd >= 0);
	struct row {
		const char *name;
		int level;
		int value;
		long want;
		long reads;
	} const rows[] = {
		{"IPV6_CHECKSUM is off at first", SOL_IPV6, -1, 0, -1},
		{"IPV6_CHECKSUM 3 is refused", SOL_IPV6, 3, -EINVAL, -1},
		{"IPV6_CHECKSUM 4", SOL_IPV6, 4, 0, 4},
		{"IPV6_CHECKSUM -1 turns it off", SOL_IPV6, -1, 0, -1},
		{"IPV6_CHECKSUM 2 at the raw level", SOL_RAW, 2, 0, 2},
	};
	// The rows build on each other as in integer_table: 3 is refused because a 16-bit checksum
	// needs an even offset, and the option must still read -1 afterwards.
	for (const row &r : rows) {
		const long got = sys_setsockopt(fd, r.level, IPV6_CHECKSUM, &r.value, 4);
		check(r.name, got == r.want && get_level_int(fd, r.level, IPV6_CHECKSUM) == r.reads);
	}
	u32 filter[8] = {};
	check_eq("ICMP6_FILTER on protocol 89", sys_setsockopt(fd, SOL_ICMPV6, ICMP6_FILTER, filter,
							       sizeof filter), -EOPNOTSUPP);
	// On a raw socket the port field names a protocol. It must be 0 or the socket's own, so 58 on
	// a socket of protocol 89 is refused, and the field is cleared for the sends that follow.
	sockaddr_in6 to = address6(host, 58);
	u8 data[16] = {};
	check_eq("sendto naming protocol 58", sys_sendto(fd, data, sizeof data, 0, &to, sizeof to),
		 -EINVAL);
	to.sin6_port = 0;
	const int ten = 10;
	(void)sys_setsockopt(fd, SOL_IPV6, IPV6_CHECKSUM, &ten, 4);
	// A checksum at offset 10 takes up bytes 10 and 11 and so needs at least 12 bytes of data; 11
	// is one short.
	check_eq("offset 10 in 11 bytes", sys_sendto(fd, data, 11, 0, &to, sizeof to), -EINVAL);
	const int two = 2;
	(void)sys_setsockopt(fd, SOL_IPV6, IPV6_CHECKSUM, &two, 4);
	for (unsigned i = 0; i < sizeof data; i++)
		data[i] = u8(0x30 + i);
	// The filler is not a valid sum, so a datagram sent without the kernel's checksum would be
	// noticed. These two bytes are also why the quoted copy is compared from byte 4 on.
	data[2] = data[3] = 0xee;	// the kernel's to fill
	const int on = 1;
	(void)sys_setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, 4);
	check_eq("16 bytes with the checksum at offset 2",
		 sys_sendto(fd, data, sizeof data, 0, &to, sizeof to), 16);
	// The host knows no protocol 89: its Parameter Problem comes back to the socket.
	alignas(4) u8 control[128];
	u8 quoted[32];
	user_msg_iovec v = {reinterpret_cast<u32>(quoted), sizeof quoted};
	user_msghdr m = {};
	m.msg_iov = reinterpret_cast<u32>(&v);
	m.msg_iovlen = 1;
	m.msg_control = reinterpret_cast<u32>(control);
	m.msg_controllen = sizeof control;
	long got = -EAGAIN;
	for (int tries = 0; tries < 60 && got == -EAGAIN; tries++) {
		sleep_ms(50);
		got = sys_recvmsg(fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT);
	}
	ipv6_recverr_data record = {};
	__builtin_memcpy(&record, control + sizeof(cmsghdr), sizeof record);
	// Type 4 with code 1 is an unrecognised next header. The quote must hold all 16 bytes sent;
	// the first 4 are left out of the comparison, as they include the checksum the kernel wrote.
	check("the host's Parameter Problem is on the error queue",
	      got == 16 && record.ee.ee_origin == SO_EE_ORIGIN_ICMP6 && record.ee.ee_type == 4 &&
		      record.ee.ee_code == 1 && bytes_equal(quoted + 4, data + 4, 12));
	static char listing[4096];
	(void)read_file("/proc/net/raw6", listing, sizeof listing);
	// 0059 is hexadecimal for 89: the listing shows a raw socket's protocol in the place of a
	// local port.
	check("/proc/net/raw6 lists it with its protocol as port",
	      text_contains(listing, "  sl  local_address                         remote_address") &&
		      text_contains(listing, ": 00000000000000000000000000000000:0059 "
					     "00000000000000000000000000000000:0000 07 "));
	sys_close(fd);
	const long icmp = sys_socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
	// ICMPv6 has a fixed checksum position, so the kernel sets the offset itself. It can be read
	// at the raw level, but setting it at level 41 is refused, even to the same value 2.
	check_eq("ICMPv6 sums at offset 2", get_level_int(icmp, SOL_RAW, IPV6_CHECKSUM), 2);
	check_eq("and IPV6_CHECKSUM at level 41 is refused there",
		 sys_setsockopt(icmp, SOL_IPV6, IPV6_CHECKSUM, &two, 4), -EINVAL);
	int len = -1;
	check_eq("ICMP6_FILTER read with a negative length",
		 sys_getsockopt(icmp, SOL_ICMPV6, ICMP6_FILTER, filter, &len), -EINVAL);
	sys_close(icmp);
}

// Echo Replies (129) waiting on fd within the time given, other types skipped.
int
replies_on(long fd, int ms)
{
	int replies = 0;
	for (int waited = 0; waited < ms; waited += 50) {
		u8 buf[256];
		long got;
		// Empties the queue in one go. A raw ICMPv6 socket delivers data from the ICMPv6 header
		// on, without the IPv6 header, so byte 0 is the message type.
		while ((got = sys_recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, nullptr, nullptr)) > 0)
			replies += buf[0] == 129;
		// Stops after the first round that found a reply. When none comes the whole time is spent,
		// which is what the filtering socket's case costs.
		if (replies)
			break;
		sleep_ms(50);
	}
	return replies;
}

void
raw_icmp_filter()
{
	// Both sockets exist before the request is sent, so the reply is offered to both and the
	// filter alone decides which one gets it.
	const long open = sys_socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
	const long blocking = sys_socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
	u32 filter[8] = {};
	// A set bit blocks its type, and the 256 types are spread over eight 32-bit words. For 129
	// this is word 4 (129 >> 5), bit 1 (129 & 31).
	filter[129 >> 5] = 1u << (129 & 31);
	check_eq("ICMP6_FILTER blocking Echo Reply",
		 sys_setsockopt(blocking, SOL_ICMPV6, ICMP6_FILTER, filter, sizeof filter), 0);
	u32 back[8] = {};
	int len = sizeof back;
	check("reads back", sys_getsockopt(blocking, SOL_ICMPV6, ICMP6_FILTER, back, &len) == 0 &&
				    len == 32 && bytes_equal(back, filter, 32));
	u8 request[16] = {128, 0, 0, 0, 0x12, 0x34, 0, 1, 'r', 'a', 'w'};
	sockaddr_in6 to = address6(host, 0);
	check_eq("an Echo Request through a raw socket",
		 sys_sendto(open, request, sizeof request, 0, &to, sizeof to), 16);
	// The reply waits whole: SIOCINQ gives its length from the ICMPv6 header on.
	int waiting = 0;
	for (int waited = 0; waited < 3000 && !waiting; waited += 50) {
		(void)sys_ioctl(open, SIOCINQ, &waiting);
		if (!waiting)
			sleep_ms(50);
	}
	check_eq("SIOCINQ: the reply's 16 bytes wait", waiting, 16);
	int unsent = -1;
	check("SIOCOUTQ: nothing left to send",
	      sys_ioctl(open, SIOCOUTQ, &unsent) == 0 && unsent == 0);
	check("the open socket gets the reply", replies_on(open, 3000) == 1);
	check("SIOCINQ: nothing waits once read",
	      sys_ioctl(open, SIOCINQ, &waiting) == 0 && waiting == 0);
	// 200 ms is enough here because the open socket already has its reply: the filtering one would
	// have received its copy at the same time.
	check("the filtering one does not", replies_on(blocking, 200) == 0);
	sys_close(open);
	sys_close(blocking);
}

// Prepares a request for a label towards the host. The label is in network order, and 0 asks the
// kernel to choose one. The linger of 1 second is below the kernel's least, so the label is listed
// with 6.
in6_flowlabel_req
label_request(u32 label, u8 action, u8 share, u16 flags)
{
	in6_flowlabel_req req = {};
	__builtin_memcpy(req.flr_dst, host, 16);
	req.flr_label = label;
	req.flr_action = action;
	req.flr_share = share;
	req.flr_flags = flags;
	req.flr_linger = 1;
	return req;
}

// The request is not const because a create without a label writes the chosen one back into it,
// where new_label finds it. A longer len covers options laid directly behind the request.
long
label_op(long fd, in6_flowlabel_req *req, int len = sizeof(in6_flowlabel_req))
{
	return sys_setsockopt(fd, SOL_IPV6, IPV6_FLOWLABEL_MGR, req, len);
}

// A new label of the share given on fd: its label (network order), or 0.
u32
new_label(long fd, u8 share)
{
	in6_flowlabel_req req = label_request(0, IPV6_FL_A_GET, share, IPV6_FL_F_CREATE);
	return label_op(fd, &req) == 0 ? req.flr_label : 0;
}

// Without the create flag this joins a label that already exists and fails with -ENOENT otherwise.
// The request is a local copy, so what the kernel writes back is dropped.
long
take_label(long fd, u32 label, u8 share, u16 flags = 0)
{
	in6_flowlabel_req req = label_request(label, IPV6_FL_A_GET, share, flags);
	return label_op(fd, &req);
}

// Filled by share_table and read by foreign_labels. They are globals because as_ordinary_user is
// handed a function without arguments, which leaves no other way to pass them.
u32 excl_label, process_label, user_label, any_label;

// Another process of another user meets the root's labels.
int
foreign_labels()
{
	const long fd = udp6_socket();
	int failed = 0;
	in6_flowlabel_req req = label_request(0, IPV6_FL_A_GET, IPV6_FL_S_EXCL, IPV6_FL_F_CREATE);
	// A linger of 200 seconds is longer than an ordinary user may ask for, so the fourth request
	// must fail with -EPERM.
	req.flr_linger = 200;
	const long results[4] = {take_label(fd, user_label, IPV6_FL_S_USER),
				 take_label(fd, process_label, IPV6_FL_S_PROCESS),
				 take_label(fd, any_label, IPV6_FL_S_ANY), label_op(fd, &req)};
	const long wanted[4] = {-EPERM, -EPERM, 0, -EPERM};
	for (int i = 0; i < 4; i++) {
		// Each failed request sets its own bit: index 0 sets bit 1, index 3 sets bit 4. The loop
		// and the last request below use bits 5 and 6. A result of 8 therefore means that taking
		// the "any" label failed.
		failed |= int(results[i] != wanted[i]) << (i + 1);
	}
	sys_close(fd);
	// With 32 or more labels in the table an ordinary socket holds at most 32.
	const long own = udp6_socket();
	for (int i = 0; i < 32; i++)
		failed |= int(new_label(own, IPV6_FL_S_EXCL) == 0) << 5;
	in6_flowlabel_req more = label_request(0, IPV6_FL_A_GET, IPV6_FL_S_EXCL, IPV6_FL_F_CREATE);
	failed |= int(label_op(own, &more) != -ENOBUFS) << 6;
	sys_close(own);
	return failed;
}

void
label_requests(long fd)
{
	const u16 create = IPV6_FL_F_CREATE;
	in6_flowlabel_req req = label_request(0, IPV6_FL_A_GET, IPV6_FL_S_EXCL, create);
	check_eq("a request of 31 bytes", label_op(fd, &req, 31), -EINVAL);
	req.flr_action = 5;
	check_eq("an unknown action", label_op(fd, &req), -EINVAL);
	// 0x00100000 is the first value above 20 bits; the largest label is 0xfffff.
	req = label_request(be32(0x00100000), IPV6_FL_A_GET, IPV6_FL_S_EXCL, create);
	check_eq("a label beyond 20 bits", label_op(fd, &req), -EINVAL);
	req = label_request(be32(0x54321), IPV6_FL_A_GET, IPV6_FL_S_EXCL, 0);
	check_eq("a label not there, without create", label_op(fd, &req), -ENOENT);
	req = label_request(0, IPV6_FL_A_GET, IPV6_FL_S_EXCL, create);
	__builtin_memset(req.flr_dst, 0, 16);
	check_eq("the unspecified destination", label_op(fd, &req), -EINVAL);
	req = label_request(0, IPV6_FL_A_GET, IPV6_FL_S_NONE, create);
	check_eq("share none", label_op(fd, &req), -EINVAL);
	req = label_request(be32(0x54321), IPV6_FL_A_PUT, 0, 0);
	check_eq("putting a label not held", label_op(fd, &req), -ESRCH);
	req = label_request(be32(0x54321), IPV6_FL_A_RENEW, 0, 0);
	check_eq("renewing a label not held", label_op(fd, &req), -ESRCH);
	in6_flowlabel_req got = {};
	int len = 31;
	check_eq("reading into 31 bytes",
		 sys_getsockopt(fd, SOL_IPV6, IPV6_FLOWLABEL_MGR, &got, &len), -EINVAL);
	len = sizeof got;
	// The buffer of this getsockopt is input as well: the kernel reads the action from it, and
	// only a get is accepted.
	got.flr_action = IPV6_FL_A_PUT;
	check_eq("reading with another action",
		 sys_getsockopt(fd, SOL_IPV6, IPV6_FLOWLABEL_MGR, &got, &len), -EINVAL);
	got.flr_action = IPV6_FL_A_GET;
	// Expects that the socket has sent nothing under a label so far, so this case has to stay
	// ahead of any labelled send on it.
	check_eq("reading without a label sent",
		 sys_getsockopt(fd, SOL_IPV6, IPV6_FLOWLABEL_MGR, &got, &len), -ENOENT);
}

void
share_table(long first, long second)
{
	excl_label = new_label(first, IPV6_FL_S_EXCL);
	process_label = new_label(first, IPV6_FL_S_PROCESS);
	user_label = new_label(first, IPV6_FL_S_USER);
	any_label = new_label(first, IPV6_FL_S_ANY);
	check("four labels created, each given a label",
	      excl_label && process_label && user_label && any_label);
	struct row {
		const char *name;
		u32 label;
		u8 share;
		u16 flags;
		long want;
	} const rows[] = {
		{"an exclusive label is not shared", excl_label, IPV6_FL_S_EXCL, 0, -EPERM},
		{"a process label in the same process", process_label, IPV6_FL_S_PROCESS, 0, 0},
		{"a user label for the same user", user_label, IPV6_FL_S_USER, 0, 0},
		{"an any label", any_label, IPV6_FL_S_ANY, 0, 0},
		{"an any label asked for as user", any_label, IPV6_FL_S_USER, 0, -EPERM},
		{"an exclusive request for a label there", any_label, IPV6_FL_S_ANY, IPV6_FL_F_EXCL,
		 -EEXIST},
	};
	// The second socket does the asking while the first one holds the labels. A request must name
	// the share the label was made with, so asking for the "any" label as "user" is refused
	// although "any" is the wider share.
	for (const row &r : rows)
		check_eq(r.name, take_label(second, r.label, r.share, r.flags), r.want);
	check_eq("the same socket takes its any label again",
		 take_label(first, any_label, IPV6_FL_S_ANY), 0);
	// The result's bits name the failed requests.
	check_eq("another process of another user", as_ordinary_user(foreign_labels), 0);
	// The second socket holds this label from the table above, and putting it back releases that
	// hold. label_requests covers a label the socket does not hold.
	in6_flowlabel_req put = label_request(any_label, IPV6_FL_A_PUT, 0, 0);
	check_eq("putting a held label back", label_op(second, &put), 0);
}

// The label the host must see on a datagram of payload "flow".
void
label_on_the_wire()
{
	const long fd = udp6_socket();
	const int on = 1;
	(void)sys_setsockopt(fd, SOL_IPV6, IPV6_FLOWINFO_SEND, &on, 4);
	const u32 label = new_label(fd, IPV6_FL_S_EXCL);
	sockaddr_in6 to = address6(host, 9);
	// With IPV6_FLOWINFO_SEND on, a nonzero label in the address must be one this socket holds.
	// 0x54321 is not, so the send is refused before anything leaves.
	to.sin6_flowinfo = be32(0x54321);
	check_eq("sending with a label not held", sys_sendto(fd, "flow", 4, 0, &to, sizeof to),
		 -EINVAL);
	to.sin6_flowinfo = label;
	check_eq("sending with its label", sys_sendto(fd, "flow", 4, 0, &to, sizeof to), 4);
	sockaddr_in6 peer = to;
	peer.sin6_flowinfo = be32(0x54321);
	check_eq("connecting with a label not held", sys_connect(fd, &peer, sizeof peer), -EINVAL);
	print("label %05x\n", be32(label));
	static char listing[8192];
	(void)read_file("/proc/net/ip6_flowlabel", listing, sizeof listing);
	char line[40];
	const char digits[] = "0123456789ABCDEF";
	const u32 host_order = be32(label);
	// Writes the 20-bit label as five hexadecimal digits, highest first, with shifts of 16, 12, 8,
	// 4 and 0: 0x54321 becomes "54321". The listing uses capital letters and host order.
	for (int i = 0; i < 5; i++)
		line[i] = digits[(host_order >> (16 - 4 * i)) & 15];
	// The fields after the label: share 1 (exclusive), owner 0, one user and a linger of 6. The
	// copy takes the terminator along, so line is a complete string of 29 characters.
	const char rest[] = " 1 0      1      6      ";
	__builtin_memcpy(line + 5, rest, sizeof rest);
	check("/proc/net/ip6_flowlabel has its header",
	      text_contains(listing, "Label S Owner  Users  Linger Expires  Dst"
				     "                              Opt\n"));
	check("and the label's line", text_contains(listing, line) &&
					     text_contains(listing, "20010db8000000000000000000000001 0"));
	sys_close(fd);
}

// A label with its own hop-by-hop header: the host sees it on the datagram "flowopt" sent
// under the label; a control message naming a label not held is refused; a TCP connect
// must name a held label, and its SYN carries it.
void
label_headers_on_the_wire()
{
	const long fd = udp6_socket();
	const int on = 1;
	(void)sys_setsockopt(fd, SOL_IPV6, IPV6_FLOWINFO_SEND, &on, 4);
	// The kernel takes the header from a control message that follows the request in the same
	// buffer. The members must stay adjacent and in this order, and sizeof ask must be passed as
	// the length, or the header is not seen.
	struct alignas(4) {
		in6_flowlabel_req req;
		cmsghdr h;
		u8 hbh[8];
	} ask = {};
	ask.req = label_request(0, IPV6_FL_A_GET, IPV6_FL_S_EXCL, IPV6_FL_F_CREATE);
	ask.h = {.cmsg_len = cmsg_len(8), .cmsg_level = SOL_IPV6, .cmsg_type = IPV6_HOPOPTS};
	__builtin_memcpy(ask.hbh, hbh_pad, 8);
	check_eq("a label with a hop-by-hop header", label_op(fd, &ask.req, sizeof ask), 0);
	sockaddr_in6 to = address6(host, 9);
	to.sin6_flowinfo = ask.req.flr_label;
	check_eq("sending under it", sys_sendto(fd, "flowopt", 7, 0, &to, sizeof to), 7);
	print("optlabel %05x\n", be32(ask.req.flr_label));
	const control_message stranger = int_message(IPV6_FLOWINFO, int(be32(0x54321)));
	check_eq("a control message naming a label not held",
		 send_with_control(fd, &stranger, stranger.h.cmsg_len), -EINVAL);
	sys_close(fd);

	const long tcp = sys_socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
	(void)sys_setsockopt(tcp, SOL_IPV6, IPV6_FLOWINFO_SEND, &on, 4);
	const u32 label = new_label(tcp, IPV6_FL_S_EXCL);
	sockaddr_in6 peer = address6(host, 9);
	peer.sin6_flowinfo = be32(0x54321);
	// Refused before a SYN is sent, which leaves the socket unconnected and usable for the next
	// connect under its own label.
	check_eq("a TCP connect naming a label not held", sys_connect(tcp, &peer, sizeof peer),
		 -EINVAL);
	peer.sin6_flowinfo = label;
	// A refusal by the host is the wanted outcome here: it proves that the labelled SYN reached
	// it.
	check_eq("a TCP connect under its label (the host refuses)",
		 sys_connect(tcp, &peer, sizeof peer), -ECONNREFUSED);
	print("tcplabel %05x\n", be32(label));
	sys_close(tcp);
}

// ---- Lingering labels ----

long
board_seconds()
{
	timespec ts = {};
	(void)sys_clock_gettime(CLOCK_MONOTONIC, &ts);
	return long(ts.tv_sec);
}

void
sleep_until(long at)
{
	// Asks the clock again after each sleep, since a sleep can end early. The clock is read in
	// whole seconds: at 7.6 with a target of 10 it reads 7, sleeps 3 seconds and wakes at 10.6.
	for (long now; (now = board_seconds()) < at;) {
		const timespec ts = {at - now, 0};
		(void)sys_nanosleep(&ts, 0);
	}
}

// The users and option length of label's /proc/net/ip6_flowlabel line: false without one.
bool
label_line(u32 label, long *users, long *opt)
{
	static char listing[8192];
	if (read_file("/proc/net/ip6_flowlabel", listing, sizeof listing) <= 0)
		return false;
	const char digits[] = "0123456789ABCDEF";
	// Five digits, the space after them and the terminator. Comparing the space too makes sure the
	// label is a whole field of the line.
	char head[7];
	const u32 host_order = be32(label);
	for (int i = 0; i < 5; i++)
		head[i] = digits[(host_order >> (16 - 4 * i)) & 15];
	head[5] = ' ';
	head[6] = 0;
	for (const char *line = listing; *line;) {
		int same = 0;
		while (same < 6 && line[same] == head[same])
			same++;
		if (same == 6) {
			// Label, share, owner, users, linger, expires, destination, options.
			const char *p = line;
			// The line is cut at spaces into eight fields, of which just the users (3) and the
			// option length (7) are used. The label and the destination are hexadecimal, so their
			// parsed values mean nothing here.
			long field[8] = {};
			for (int i = 0; i < 8; i++) {
				while (*p == ' ')
					p++;
				field[i] = text_decimal(p);
				while (*p && *p != ' ' && *p != '\n')
					p++;
			}
			*users = field[3];
			*opt = field[7];
			return true;
		}
		while (*line && *line != '\n')
			line++;
		if (*line)
			line++;
	}
	return false;
}

void
check_label(const char *name, u32 label, long users, long opt)
{
	// Starts both at -1, which no case expects, and tells a missing line from one with other
	// numbers in the failure text.
	long u = -1, o = -1;
	const bool listed = label_line(label, &u, &o);
	check(name, listed && u == users && o == opt, listed ? "users or options differ"
							      : "not listed");
}

// An exclusive label with a hop-by-hop header and a shared one without, both lingering the
// least (6 s) after their socket closes: the exclusive one's header goes at once, both
// stay listed 5 s and are collected by 8 s; the label can then be made afresh.
int
flowexpiry()
{
	long fd = udp6_socket();
	const int on = 1;
	(void)sys_setsockopt(fd, SOL_IPV6, IPV6_FLOWINFO_SEND, &on, 4);
	struct alignas(4) {
		in6_flowlabel_req req;
		cmsghdr h;
		u8 hbh[8];
	} ask = {};
	ask.req = label_request(0, IPV6_FL_A_GET, IPV6_FL_S_EXCL, IPV6_FL_F_CREATE);
	ask.h = {.cmsg_len = cmsg_len(8), .cmsg_level = SOL_IPV6, .cmsg_type = IPV6_HOPOPTS};
	__builtin_memcpy(ask.hbh, hbh_pad, 8);
	check_eq("an exclusive label with a header", label_op(fd, &ask.req, sizeof ask), 0);
	const u32 excl = ask.req.flr_label;
	const u32 shared = new_label(fd, IPV6_FL_S_ANY);
	check("a shared label", shared != 0);
	sockaddr_in6 to = address6(host, 9);
	to.sin6_flowinfo = excl;
	check_eq("a datagram under the label", sys_sendto(fd, "expiry", 6, 0, &to, sizeof to), 6);
	print("expirylabel %05x\n", be32(excl));
	check_label("held: one user, its header", excl, 1, 8);
	sys_close(fd);
	// Read right after the close that releases both labels, because the two waits below count from
	// here. Closing at 7.6 gives 7, and the checks then run at about 12.6 and 15.6, that is 5 and
	// 8 seconds after the release.
	const long released = board_seconds();
	check_label("released: no user, its header gone", excl, 0, 0);
	check_label("the shared label released", shared, 0, 0);
	sleep_until(released + 5);
	check_label("still lingering after 5 s", excl, 0, 0);
	check_label("the shared label still lingering", shared, 0, 0);
	sleep_until(released + 8);
	long users, opt;
	check("collected by 8 s", !label_line(excl, &users, &opt));
	check("the shared label collected", !label_line(shared, &users, &opt));
	fd = udp6_socket();
	// Asking without the create flag shows that the label is really gone and not just missing from
	// the listing. The same number must then be free to create again.
	check_eq("taking the collected label", take_label(fd, shared, IPV6_FL_S_ANY), -ENOENT);
	check_eq("making it afresh", take_label(fd, shared, IPV6_FL_S_ANY, IPV6_FL_F_CREATE), 0);
	sys_close(fd);
	return check_summary();
}

// label_requests goes first because one of its cases needs a socket that has not used a label yet.
// After the two closes the labels linger for some seconds, so a later listing may still show them.
void
label_table()
{
	const long first = udp6_socket(), second = udp6_socket();
	label_requests(first);
	share_table(first, second);
	sys_close(first);
	sys_close(second);
}

int
flowlabel()
{
	label_table();
	label_on_the_wire();
	label_headers_on_the_wire();
	return check_summary();
}

int
raw()
{
	raw_checksum_options();
	raw_icmp_filter();
	return check_summary();
}

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	// Without arguments (under the test init) only the cases that need no peer run.
	if (argc < 2) {
		// If no IPv6 socket could be made, the remaining cases are skipped and the failed check is
		// what the summary reports.
		if (local_cases() == 0) {
			label_table();
			// Here only: lo going down again takes the local routes of a peer's run.
			dual_stack_reconnects();
		}
		return check_summary();
	}
	if (argc >= 2 && text_equal(argv[1], "table"))
		return table();
	if (argc >= 4 && text_equal(argv[1], "receive"))
		return receive(u16(text_decimal(argv[2])), int(text_decimal(argv[3])));
	if (argc >= 3 && text_equal(argv[1], "ping"))
		return ping(u16(text_decimal(argv[2])));
	if (argc >= 2 && text_equal(argv[1], "raw"))
		return raw();
	if (argc >= 2 && text_equal(argv[1], "flowlabel"))
		return flowlabel();
	if (argc >= 2 && text_equal(argv[1], "flowexpiry"))
		return flowexpiry();
	if (argc >= 2 && text_equal(argv[1], "pingsock")) {
		const long fd = sys_socket(AF_INET6, SOCK_DGRAM, IPPROTO_ICMPV6);
		// Prints 0 in place of the descriptor, or else the negative error. The answer is in the
		// line alone; the exit status is 0 both ways.
		print("pingsock %ld\n", fd < 0 ? fd : 0);
		return 0;
	}
	// Also reached when a known mode lacks its arguments, because the argc tests above fail before
	// argv[2] or argv[3] is read.
	print("usage: sock6_options [table | receive PORT COUNT | ping ID | pingsock | raw | flowlabel | flowexpiry]\n");
	return 2;
}
