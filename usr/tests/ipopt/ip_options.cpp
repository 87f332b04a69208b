// The IP level of UDP sockets as a program sees it. Without arguments the option table and
// the refused sends, which need no peer; with one of three modes:
//   ip_options table        the SOL_IP options with their lengths, one-byte forms, hostile
//                           lengths and pointers, malformed send control messages, a 15-byte
//                           name, an error-queue record of the host's port unreachable, and
//                           connect with its AF_UNSPEC disconnect; one line per case and the
//                           closing count (the exit status is the failures)
//   ip_options receive P N  N datagrams on port P with every receive control message on,
//                           one line each ("rx ..."); the last with a 16-byte control buffer
//   ip_options route A P    a socket connected to A:P sends, the route to A is deleted with
//                           /bin/ip, sends, the route comes back, sends ("send N: result")
#include <uapi/errno.h>
#include <uapi/net/errqueue.h>
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/time.h>
#include <usr/control_message.h>
#include <usr/inet_address.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

// An address no mapping covers.
void *const bad_pointer = reinterpret_cast<void *>(0x10);

u32
ipv4(const char *text)
{
	u32 parts[4] = {};
	int n = 0;
	for (const char *p = text; *p && n < 4; p++) {
		if (*p == '.')
			n++;
		else
			parts[n] = parts[n] * 10 + u32(*p - '0');
	}
	return parts[0] | parts[1] << 8 | parts[2] << 16 | parts[3] << 24;
}

// Swaps the two bytes, 0x1234 to 0x3412, so it converts either way. The cast drops the bits that
// the shift pushes above 16.
u16
be16(u16 v)
{
	return u16(v << 8 | v >> 8);
}

long
udp_socket()
{
	return sys_socket(AF_INET, SOCK_DGRAM, 0);
}

// Folds error and value into one result: a negative return is either the error or a negative
// option value. The value starts at -1, so a call that succeeds without writing anything does not
// pass for a 0.
long
get_int(long fd, int name, int *len_out = nullptr, int len = 4)
{
	int value = -1;
	const long err = sys_getsockopt(fd, SOL_IP, name, &value, &len);
	if (len_out)
		*len_out = len;
	return err < 0 ? err : value;
}

// The rows run in order on one socket and build on each other. The 77 set by the first row is what
// the four refused IP_TTL rows must still read back, so moving or inserting a row changes the
// values expected after it.
void
integer_table(long fd)
{
	struct row {
		const char *name;
		int option;
		int value;
		int len;	// 1: the value as one byte
		// What setsockopt must return.
		long want;
		// What get_int must return afterwards, which is a negative error for an option that cannot
		// be read.
		long reads;
	} const rows[] = {
		{"IP_TTL as one byte", IP_TTL, 77, 1, 0, 77},
		{"IP_TTL 0 is refused", IP_TTL, 0, 4, -EINVAL, 77},
		{"IP_TTL 256 is refused", IP_TTL, 256, 4, -EINVAL, 77},
		{"IP_TTL without a value is refused", IP_TTL, 5, 0, -EINVAL, 77},
		{"IP_TTL with a negative length is refused", IP_TTL, 5, -1, -EINVAL, 77},
		{"IP_TTL with a huge length reads an int", IP_TTL, 99, 0x7fffffff, 0, 99},
		{"IP_TTL -1 restores ip_default_ttl", IP_TTL, -1, 4, 0, 64},
		{"IP_TOS", IP_TOS, 0x10, 4, 0, 0x10},
		{"IP_MTU_DISCOVER 5", IP_MTU_DISCOVER, 5, 4, 0, 5},
		{"IP_MTU_DISCOVER 6 is refused", IP_MTU_DISCOVER, 6, 4, -EINVAL, 5},
		{"IP_MINTTL 256 is refused", IP_MINTTL, 256, 4, -EINVAL, 0},
		{"IP_MULTICAST_TTL -1 means 1", IP_MULTICAST_TTL, -1, 4, 0, 1},
		{"IP_MULTICAST_ALL 2 is refused", IP_MULTICAST_ALL, 2, 4, -EINVAL, 1},
		{"IP_RECVERR as one byte", IP_RECVERR, 1, 1, 0, 1},
		{"IP_PKTINFO", IP_PKTINFO, 3, 4, 0, 1},
		{"IP_HDRINCL is for raw sockets", IP_HDRINCL, 1, 4, -ENOPROTOOPT, 0},
		{"IP_NODEFRAG is for raw sockets", IP_NODEFRAG, 1, 4, -ENOPROTOOPT, 0},
		{"IP_ROUTER_ALERT is for raw sockets", IP_ROUTER_ALERT, 1, 4, -EINVAL, -ENOPROTOOPT},
		{"IP_MTU cannot be set; unconnected it has none", IP_MTU, 1, 4, -ENOPROTOOPT,
		 -ENOTCONN},
		{"an unknown name", 99, 1, 4, -ENOPROTOOPT, -ENOPROTOOPT},
	};
	for (const row &r : rows) {
		// The one-byte form points at a u8 of its own, so it does not depend on which end of the
		// int holds the low byte.
		const u8 byte = u8(r.value);
		const long got = r.len == 1 ? sys_setsockopt(fd, SOL_IP, r.option, &byte, 1)
					    : sys_setsockopt(fd, SOL_IP, r.option, &r.value, r.len);
		// Read back after a refused set too, which shows that the refusal left the earlier value
		// in place.
		const long reads = get_int(fd, r.option);
		check(r.name, got == r.want && reads == r.reads, "result or value read back");
		if (got != r.want || reads != r.reads)
			print("  set %ld (want %ld), reads %ld (want %ld)\n", got, r.want, reads, r.reads);
	}
}

void
answer_lengths(long fd)
{
	(void)sys_setsockopt(fd, SOL_IP, IP_TOS, "\x28", 1);
	u8 buf[8];
	// The 0xee filling makes stray writes visible: after the one-byte read, buf[1] must still hold
	// it.
	__builtin_memset(buf, 0xee, sizeof buf);
	int len = 1;
	long err = sys_getsockopt(fd, SOL_IP, IP_TOS, buf, &len);
	check("IP_TOS into one byte", err == 0 && len == 1 && buf[0] == 0x28 && buf[1] == 0xee);
	// The length is both input and output, and the call before left 1 in it, so it is set anew
	// before each call.
	len = 8;
	err = sys_getsockopt(fd, SOL_IP, IP_TOS, buf, &len);
	check("IP_TOS into eight bytes gives an int", err == 0 && len == 4 && buf[0] == 0x28);
	len = -1;
	check_eq("getsockopt with a negative length", sys_getsockopt(fd, SOL_IP, IP_TOS, buf, &len),
		 -EINVAL);
	len = 4;
	check_eq("getsockopt into a bad pointer",
		 sys_getsockopt(fd, SOL_IP, IP_TOS, bad_pointer, &len), -EFAULT);
	check_eq("getsockopt with a bad length pointer",
		 sys_getsockopt(fd, SOL_IP, IP_TOS, buf, bad_pointer), -EFAULT);
	(void)sys_setsockopt(fd, SOL_IP, IP_TTL, "\x21", 1);
	check_eq("setsockopt from a bad pointer",
		 sys_setsockopt(fd, SOL_IP, IP_TTL, bad_pointer, 4), -EFAULT);
	// The TTL was set to 0x21 just before the faulting call, so reading 33 proves that nothing was
	// stored from the bad pointer.
	check_eq("a refused value changes nothing", get_int(fd, IP_TTL), 0x21);
}

void
option_lists(long fd)
{
	// Record route is type 7, here with length 7 and pointer 4, which leaves room for one address
	// of three plus one bytes counted from offset 3; the final 0 ends the list and pads it to a
	// multiple of four.
	const u8 record_route[8] = {7, 7, 4, 0, 0, 0, 0, 0};
	check_eq("IP_OPTIONS record route", sys_setsockopt(fd, SOL_IP, IP_OPTIONS, record_route, 8), 0);
	u8 list[44];
	// Filled with the no-operation option, so the content is well formed and only the length, one
	// above the 40 bytes an IP header can carry as options, is left to refuse.
	__builtin_memset(list, 1, sizeof list);
	check_eq("IP_OPTIONS of 41 bytes", sys_setsockopt(fd, SOL_IP, IP_OPTIONS, list, 41), -EINVAL);
	check_eq("IP_OPTIONS of a huge length",
		 sys_setsockopt(fd, SOL_IP, IP_OPTIONS, list, 0x7fffffff), -EINVAL);
	check_eq("IP_OPTIONS from a bad pointer",
		 sys_setsockopt(fd, SOL_IP, IP_OPTIONS, bad_pointer, 8), -EFAULT);
	u8 back[40];
	int len = sizeof back;
	const long err = sys_getsockopt(fd, SOL_IP, IP_OPTIONS, back, &len);
	check("the refused lists left the first", err == 0 && len == 8 &&
						      bytes_equal(back, record_route, 8));
	// A zero length clears the stored options; the pointer is valid but there is nothing to read
	// from it.
	check_eq("IP_OPTIONS of 0 bytes", sys_setsockopt(fd, SOL_IP, IP_OPTIONS, list, 0), 0);
	len = sizeof back;
	check("and then reads back empty",
	      sys_getsockopt(fd, SOL_IP, IP_OPTIONS, back, &len) == 0 && len == 0);
}

// sendmsg to the discard port of the host with one control message.
long
send_with_control(long fd, const void *control, u32 controllen)
{
	sockaddr_in to = inet_address(ipv4("192.0.2.1"), 9);
	// The qualifier is needed: inside this namespace the plain name finds this three-argument
	// function, which hides the one from usr.
	return usr::send_with_control(fd, &to, sizeof to, control, controllen);
}

// One header with its data directly behind it, aligned for the header. Callers pass cmsg_space(4)
// as the length rather than the size of the struct, so the unused tail of data is not part of what
// is sent.
struct alignas(4) control_message {
	cmsghdr h;
	u8 data[16];
};

control_message
ttl_message(int ttl)
{
	control_message m = {};
	m.h = {.cmsg_len = cmsg_len(4), .cmsg_level = SOL_IP, .cmsg_type = IP_TTL};
	__builtin_memcpy(m.data, &ttl, 4);
	return m;
}

// Refused before any route is looked up, so they need no peer.
void
malformed_sends(long fd)
{
	// One message is spoiled in a different way for each case while the buffer length stays at
	// cmsg_space(4). Here the header claims 8 data bytes where the buffer has room for 4.
	control_message m = ttl_message(9);
	m.h.cmsg_len = cmsg_len(8);
	check_eq("a control message longer than the buffer",
		 send_with_control(fd, &m, cmsg_space(4)), -EINVAL);
	m.h.cmsg_len = 8;
	check_eq("a control message shorter than its header",
		 send_with_control(fd, &m, cmsg_space(4)), -EINVAL);
	m.h.cmsg_len = cmsg_len(2);
	check_eq("a two-byte IP_TTL", send_with_control(fd, &m, cmsg_space(4)), -EINVAL);
	// Built afresh because the cases above left a wrong cmsg_len; from here on the lengths are
	// right and only the value or the type can be refused.
	m = ttl_message(0);
	check_eq("IP_TTL 0", send_with_control(fd, &m, cmsg_space(4)), -EINVAL);
	m.h.cmsg_type = IP_RECVERR;
	check_eq("an unknown SOL_IP type", send_with_control(fd, &m, cmsg_space(4)), -EINVAL);
	sockaddr_in to = inet_address(ipv4("192.0.2.1"), 9);
	// One byte less than a sockaddr_in, whose size is 16.
	check_eq("sendto with a 15-byte name", sys_sendto(fd, "x", 1, 0, &to, 15), -EINVAL);
}

void
good_sends(long fd)
{
	control_message m = ttl_message(9);
	check_eq("an IP_TTL control message", send_with_control(fd, &m, cmsg_space(4)), 1);
	// Only the level changes, so the same bytes that set a TTL above must now be passed over; the
	// result 1 is the byte of payload sent.
	m.h.cmsg_level = 0x1234;
	check_eq("another level is left to others", send_with_control(fd, &m, cmsg_space(4)), 1);
}

void
connect_and_disconnect()
{
	const long fd = udp_socket();
	sockaddr_in peer = inet_address(ipv4("192.0.2.1"), 9);
	check_eq("connect", sys_connect(fd, &peer, sizeof peer), 0);
	sockaddr_in name = {};
	int len = sizeof name;
	// Eight bytes cover family, port and address, and leave the padding of sockaddr_in out of the
	// comparison.
	check("getpeername names the peer", sys_getpeername(fd, &name, &len) == 0 &&
						 bytes_equal(&name, &peer, 8));
	len = sizeof name;
	check("the source is the link's address", sys_getsockname(fd, &name, &len) == 0 &&
							  bytes_equal(name.sin_addr, "\xc0\x00\x02\x02", 4));
	// The integer table expects -ENOTCONN for this option on an unconnected socket; connected, it
	// answers with the MTU.
	check("IP_MTU of the route", get_int(fd, IP_MTU) == 1500);
	check_eq("send on the connected socket", sys_sendto(fd, "y", 1, 0, nullptr, 0), 1);
	check_eq("connect with a 15-byte name", sys_connect(fd, &peer, 15), -EINVAL);
	sockaddr_in6 six = {};
	six.sin6_family = AF_INET6;
	// Passes the full 16 bytes of a sockaddr_in, so the length that fails the case above is not
	// the reason here; the family is.
	check_eq("connect to another family", sys_connect(fd, &six, sizeof(sockaddr_in)),
		 -EAFNOSUPPORT);
	sockaddr_in broadcast = inet_address(ipv4("192.0.2.255"), 9);
	check_eq("connect to a broadcast without SO_BROADCAST",
		 sys_connect(fd, &broadcast, sizeof broadcast), -EACCES);
	sockaddr unspec = {};
	unspec.sa_family = AF_UNSPEC;
	check_eq("connect to AF_UNSPEC", sys_connect(fd, &unspec, sizeof unspec), 0);
	len = sizeof name;
	check_eq("disconnected: no peer", sys_getpeername(fd, &name, &len), -ENOTCONN);
	// The same call with a null name succeeded while connected, so this shows that the destination
	// is really gone.
	check_eq("and no destination", sys_sendto(fd, "y", 1, 0, nullptr, 0), -EDESTADDRREQ);
	sys_close(fd);
}

// A datagram to a port the host does not serve draws a port unreachable, which comes back
// as an error-queue record naming the datagram's destination and the ICMP sender.
void
error_queue()
{
	const long fd = udp_socket();
	// Has to be on before the send, since errors are queued only for a socket that asked for them.
	const int on = 1;
	(void)sys_setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
	sockaddr_in to = inet_address(ipv4("192.0.2.1"), 9);
	check_eq("a datagram to an unserved port", sys_sendto(fd, "probe", 5, 0, &to, sizeof to), 5);
	alignas(4) u8 control[128];
	char data[16] = {};
	sockaddr_in name = {};
	user_msg_iovec v = {reinterpret_cast<u32>(data), sizeof data};
	user_msghdr m = {};
	m.msg_name = reinterpret_cast<u32>(&name);
	m.msg_namelen = sizeof name;
	m.msg_iov = reinterpret_cast<u32>(&v);
	m.msg_iovlen = 1;
	m.msg_control = reinterpret_cast<u32>(control);
	m.msg_controllen = sizeof control;
	// Starts as -EAGAIN so that the loop is entered. The ICMP answer arrives some time after the
	// send, so up to 40 polls 50 ms apart allow about two seconds; another result, good or bad,
	// ends the wait at once.
	long got = -EAGAIN;
	for (int tries = 0; tries < 40 && got == -EAGAIN; tries++) {
		sleep_ms(50);
		got = sys_recvmsg(fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT);
	}
	check_eq("its error-queue record holds the payload", got, 5);
	check("named by the datagram's destination", bytes_equal(&name, &to, 8) &&
						   (m.msg_flags & MSG_ERRQUEUE));
	cmsghdr h;
	__builtin_memcpy(&h, control, sizeof h);
	// Stays zero unless level, type and length all match, and then the check below fails on
	// ee_errno.
	ip_recverr_data record = {};
	if (h.cmsg_level == SOL_IP && h.cmsg_type == IP_RECVERR &&
	    h.cmsg_len == cmsg_len(sizeof record))
		__builtin_memcpy(&record, control + sizeof h, sizeof record);
	// ICMP type 3 is destination unreachable and code 3 is port unreachable. The offender is the
	// sender of the ICMP message, here the same host the datagram went to.
	check("with an IP_RECVERR record from the host",
	      record.ee.ee_errno == ECONNREFUSED && record.ee.ee_origin == SO_EE_ORIGIN_ICMP &&
		      record.ee.ee_type == 3 && record.ee.ee_code == 3 &&
		      record.offender.sin_family == AF_INET &&
		      bytes_equal(record.offender.sin_addr, to.sin_addr, 4));
	// The first recvmsg replaced this with the length it used, so the full size is given again.
	m.msg_controllen = sizeof control;
	check_eq("and nothing after it", sys_recvmsg(fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT), -EAGAIN);
	sys_close(fd);
}

// The cases a socket alone answers.
int
local_cases()
{
	const long fd = udp_socket();
	check("a UDP socket", fd >= 0);
	// The -1 makes main skip the peer cases. Failed checks do not change the return value; they
	// show in the summary.
	if (fd < 0)
		return -1;
	integer_table(fd);
	answer_lengths(fd);
	option_lists(fd);
	malformed_sends(fd);
	sys_close(fd);
	return 0;
}

// Those that need the host at 192.0.2.1 on the link.
void
peer_cases()
{
	// The table's socket asked for errors: these send from one that did not.
	const long fd = udp_socket();
	good_sends(fd);
	sys_close(fd);
	error_queue();
	connect_and_disconnect();
}

void
print_address(const char *label, u32 addr)
{
	// Prints the bytes in memory order, which undoes ipv4().
	const u8 *b = reinterpret_cast<const u8 *>(&addr);
	print(" %s %u.%u.%u.%u", label, b[0], b[1], b[2], b[3]);
}

// Called for each control message of a datagram. The payloads are copied out with memcpy because
// data is a plain byte pointer with no promise of alignment.
void
print_control(const cmsghdr &h, const u8 *data)
{
	// The payload length without the header. The ttl and tos lines print it after the slash, so an
	// int shows as "/4" and a single byte as "/1".
	const u32 len = h.cmsg_len - sizeof h;
	if (h.cmsg_level != SOL_IP) {
		print(" level%d", h.cmsg_level);
		return;
	}
	switch (h.cmsg_type) {
	case IP_PKTINFO: {
		in_pktinfo info;
		__builtin_memcpy(&info, data, sizeof info);
		print(" pktinfo %d", info.ipi_ifindex);
		print_address("spec", info.ipi_spec_dst);
		print_address("addr", info.ipi_addr);
		return;
	}
	case IP_TTL: {
		int ttl;
		__builtin_memcpy(&ttl, data, 4);
		print(" ttl %d/%u", ttl, len);
		return;
	}
	case IP_TOS:
		print(" tos 0x%x/%u", data[0], len);
		return;
	case IP_RECVOPTS:
	case IP_RETOPTS:
		print(" %s ", h.cmsg_type == IP_RECVOPTS ? "recvopts" : "retopts");
		for (u32 i = 0; i < len; i++)
			print("%02x", data[i]);
		return;
	case IP_ORIGDSTADDR: {
		sockaddr_in sin;
		__builtin_memcpy(&sin, data, sizeof sin);
		u32 addr;
		__builtin_memcpy(&addr, sin.sin_addr, 4);
		print_address("origdst", addr);
		print(":%u", be16(sin.sin_port));
		return;
	}
	default:
		print(" type%d", h.cmsg_type);
	}
}

int
receive(u16 port, int count)
{
	const long fd = udp_socket();
	sockaddr_in any = inet_address(0, port);
	if (fd < 0 || sys_bind(fd, &any, sizeof any) < 0)
		return 1;
	// A receive that waits 30 seconds without a datagram fails, which ends the run with status 1.
	const timeval wait = {30, 0};
	(void)sys_setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
	const int options[] = {IP_PKTINFO, IP_RECVTTL, IP_RECVTOS, IP_RECVOPTS, IP_RETOPTS,
			       IP_RECVORIGDSTADDR};
	for (int option : options) {
		const int on = 1;
		(void)sys_setsockopt(fd, SOL_IP, option, &on, sizeof on);
	}
	// Printed after the bind and the options and flushed at once, so a sender that waits for this
	// line finds the port ready.
	print("receiving on %u\n", port);
	print_flush();
	for (int i = 0; i < count; i++) {
		alignas(4) u8 control[256];
		char data[64];
		user_msghdr m;
		// The last datagram gets only 16 bytes for control messages, too few for all those enabled
		// above; the flags printed at the end of its line show the truncation. With a count of 1
		// the first datagram is already the last.
		const long got = receive_with_control(fd, data, sizeof data, control,
						      i == count - 1 ? 16 : sizeof control, &m);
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

// Runs /bin/ip with the words given: its exit status.
long
run_ip(const char *a1, const char *a2, const char *a3, const char *a4, const char *a5)
{
	const long child = fork_child();
	if (child == 0) {
		// A null word ends the list early, so the delete passes three words and the add passes
		// five.
		const char *argv[] = {"/bin/ip", a1, a2, a3, a4, a5, nullptr};
		const char *envp[] = {nullptr};
		sys_execve(argv[0], argv, envp);
		// Reached only if execve fails; without it the child would go on running the parent's
		// code.
		sys_exit_group(127);
	}
	return wait_status(child);
}

// One connected socket is kept across all three sends, so the second and third show how it follows
// a route that changes after connect. Results are printed, not judged, and the return value is 0
// whatever they are.
int
route_change(const char *dest, u16 port)
{
	const long fd = udp_socket();
	sockaddr_in peer = inet_address(ipv4(dest), port);
	print("connect: %ld\n", sys_connect(fd, &peer, sizeof peer));
	print("send 1: %ld\n", sys_sendto(fd, "one", 3, 0, nullptr, 0));
	// A dotted address has at most 15 characters; with "/32" and the final zero that makes 19.
	char prefix[24];
	char *end = text_append(prefix, dest);
	(void)text_append(end, "/32");
	print("ip route del: %ld\n", run_ip("route", "del", prefix, nullptr, nullptr));
	print("send 2: %ld\n", sys_sendto(fd, "two", 3, 0, nullptr, 0));
	print("ip route add: %ld\n", run_ip("route", "add", prefix, "via", "192.0.2.1"));
	print("send 3: %ld\n", sys_sendto(fd, "three", 5, 0, nullptr, 0));
	sys_close(fd);
	return 0;
}

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	// Without arguments (under the test init) only the cases that need no peer run.
	if (argc < 2) {
		(void)local_cases();
		return check_summary();
	}
	if (text_equal(argv[1], "table")) {
		// Without a socket the peer cases are skipped, but the summary still reports the failed
		// check.
		if (local_cases() == 0)
			peer_cases();
		return check_summary();
	}
	// The count is tested first because argv[3] is read; a mode with too few arguments falls
	// through to the usage line and status 2.
	if (argc >= 4 && text_equal(argv[1], "receive"))
		return receive(u16(text_decimal(argv[2])), int(text_decimal(argv[3])));
	if (argc >= 4 && text_equal(argv[1], "route"))
		return route_change(argv[2], u16(text_decimal(argv[3])));
	print("usage: ip_options [table | receive PORT COUNT | route ADDRESS PORT]\n");
	return 2;
}
