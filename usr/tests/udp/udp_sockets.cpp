// UDP and UDP-Lite sockets as a program sees them over lo (127.0.0.1): the UDP-level
// options with their clamping and hostile lengths, the send-side refusals that come before
// any route, /proc/net/udp and /proc/net/udplite lines, and, over the output path, datagrams
// echoed with every byte checked, a corked send that leaves as one datagram, the largest
// datagram, UDP-Lite coverages, and a port-unreachable error as ECONNREFUSED and as an error-queue record. One
// line per case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/net/errqueue.h>
#include <uapi/net/if.h>
#include <uapi/net/in.h>
#include <uapi/fs/poll.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>
#include <uapi/fs/stat.h>
#include <uapi/net/udp.h>
#include <uapi/fs/uio.h>
#include <usr/inet_address.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/interface.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

const char proc_dir[] = "/proc-udp";
constexpr u32 loopback = 0x0100007f;	// 127.0.0.1 in network order
char text[16384];
u8 big[65536];
u8 rx[65536];

long
udp_socket(int protocol = IPPROTO_UDP)
{
	return sys_socket(AF_INET, SOCK_DGRAM, protocol);
}

long
bind_to(long fd, u32 addr, u16 port)
{
	const sockaddr_in a = inet_address(addr, port);
	return sys_bind(fd, &a, sizeof(a));
}

int
get_int(long fd, int level, int name, long *err)
{
	int value = -1;
	int len = sizeof(value);
	*err = sys_getsockopt(fd, level, name, &value, &len);
	return value;
}

long
set_int(long fd, int level, int name, int value)
{
	return sys_setsockopt(fd, level, name, &value, sizeof(value));
}

// Waits up to 500 ms for a datagram: its length or a negative error.
long
recv_wait(long fd, void *buf, unsigned n, int flags = 0)
{
	pollfd p = {int(fd), short(POLLIN), 0};
	if (sys_poll(&p, 1, 500) <= 0)
		return -EAGAIN;
	return sys_recvfrom(fd, buf, n, flags | MSG_DONTWAIT, nullptr, nullptr);
}

void
options_and_hostile_lengths()
{
	const long u = udp_socket();
	const long lite = udp_socket(IPPROTO_UDPLITE);
	check("UDP and UDP-Lite sockets", u >= 0 && lite >= 0);
	long err;
	check_eq("UDP_CORK set", set_int(u, SOL_UDP, UDP_CORK, 1), 0);
	check_eq("UDP_CORK reads back", get_int(u, SOL_UDP, UDP_CORK, &err), 1);
	check_eq("UDP_CORK off", set_int(u, SOL_UDP, UDP_CORK, 0), 0);

	int value = 0x7f7f7f7f;
	int len = -1;
	check_eq("getsockopt with a negative length", sys_getsockopt(u, SOL_UDP, UDP_CORK, &value, &len), -EINVAL);
	len = 2;
	value = -1;
	(void)set_int(lite, SOL_UDPLITE, UDPLITE_SEND_CSCOV, 0x1234);
	check_eq("getsockopt with length 2", sys_getsockopt(lite, SOL_UDPLITE, UDPLITE_SEND_CSCOV, &value, &len), 0);
	check("length 2 gives two bytes", len == 2 && (value & 0xffff) == 0x1234 && (value >> 16) == -1);
	len = 4;
	check_eq("getsockopt to a bad address", sys_getsockopt(u, SOL_UDP, UDP_CORK, reinterpret_cast<void *>(16), &len), -EFAULT);
	check_eq("getsockopt with a bad length address", sys_getsockopt(u, SOL_UDP, UDP_CORK, &value, reinterpret_cast<int *>(16)), -EFAULT);
	value = 1;
	check_eq("setsockopt length 3", sys_setsockopt(u, SOL_UDP, UDP_CORK, &value, 3), -EINVAL);
	check_eq("setsockopt from a bad address", sys_setsockopt(u, SOL_UDP, UDP_CORK, reinterpret_cast<void *>(16), 4), -EFAULT);
	check_eq("unknown UDP option", set_int(u, SOL_UDP, 55, 1), -ENOPROTOOPT);
	check_eq("unknown UDP option read", get_int(u, SOL_UDP, 55, &err) * 0 + err, -ENOPROTOOPT);

	check_eq("coverage on a UDP socket", set_int(u, SOL_UDP, UDPLITE_SEND_CSCOV, 20), -ENOPROTOOPT);
	check_eq("coverage read on a UDP socket", get_int(u, SOL_UDP, UDPLITE_SEND_CSCOV, &err), 0);
	check_eq("coverage read on a UDP socket succeeds", err, 0);
	struct {
		int set, want;
	} const clamps[] = {{5, 8}, {1, 8}, {0, 0}, {8, 8}, {300, 300}, {70000, 65535}};
	for (const auto &c : clamps) {
		(void)set_int(lite, SOL_UDPLITE, UDPLITE_SEND_CSCOV, c.set);
		(void)set_int(lite, SOL_UDPLITE, UDPLITE_RECV_CSCOV, c.set);
		check("coverage clamped", get_int(lite, SOL_UDPLITE, UDPLITE_SEND_CSCOV, &err) == c.want &&
					  get_int(lite, SOL_UDPLITE, UDPLITE_RECV_CSCOV, &err) == c.want,
		      "a coverage set reads back another value");
	}
	check_eq("UDP_ENCAP 4", set_int(u, SOL_UDP, UDP_ENCAP, 4), -ENOPROTOOPT);
	check_eq("UDP_ENCAP -1", set_int(u, SOL_UDP, UDP_ENCAP, -1), -ENOPROTOOPT);
	check_eq("UDP_ENCAP 3", set_int(u, SOL_UDP, UDP_ENCAP, 3), 0);
	check_eq("UDP_ENCAP reads back", get_int(u, SOL_UDP, UDP_ENCAP, &err), 3);
	int queued = -1;
	check("SIOCINQ on an empty queue", sys_ioctl(u, SIOCINQ, &queued) == 0 && queued == 0);
	check_eq("SIOCINQ to a bad address", sys_ioctl(u, SIOCINQ, reinterpret_cast<int *>(16)), -EFAULT);
	(void)sys_close(u);
	(void)sys_close(lite);
}

void
send_refusals()
{
	const long u = udp_socket();
	const sockaddr_in to = inet_address(loopback, 9);
	check_eq("65536 bytes", sys_sendto(u, big, 65536, 0, &to, sizeof(to)), -EMSGSIZE);
	check_eq("a name of 15 bytes", sys_sendto(u, big, 10, 0, &to, 15), -EINVAL);
	sockaddr_in other = to;
	other.sin_family = 10;
	check_eq("another family", sys_sendto(u, big, 10, 0, &other, sizeof(other)), -EAFNOSUPPORT);
	sockaddr_in zero = to;
	zero.sin_port = 0;
	check_eq("port 0", sys_sendto(u, big, 10, 0, &zero, sizeof(zero)), -EINVAL);
	check_eq("no address, not connected", sys_sendto(u, big, 10, 0, nullptr, 0), -EDESTADDRREQ);
	check_eq("MSG_OOB", sys_sendto(u, big, 10, MSG_OOB, &to, sizeof(to)), -EOPNOTSUPP);
	(void)sys_close(u);
}

// The line of the listing naming port (hex), or null.
const char *
listing_line(const char *file, const char *port_hex, unsigned *line_len)
{
	char path[64];
	text_append(text_append(text_append(path, proc_dir), "/net/"), file);
	if (read_file(path, text, sizeof text) < 0)
		return nullptr;
	for (char *at = text; *at;) {
		char *end = at;
		while (*end && *end != '\n')
			end++;
		*line_len = unsigned(end - at);
		if (*line_len > 20 && starts_with(at + 16, port_hex))
			return at;
		at = *end ? end + 1 : end;
	}
	return nullptr;
}

void
listings()
{
	char path[64];
	text_append(text_append(path, proc_dir), "/net/udp");
	const long n = read_file(path, text, sizeof text);
	const char header[] = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
			      "retrnsmt   uid  timeout inode ref pointer drops";
	check("the udp listing's header", n >= 128 && starts_with(text, header) && text[127] == '\n' &&
						  text[126] == ' ');
	const long u = udp_socket();
	const long lite = udp_socket(IPPROTO_UDPLITE);
	check_eq("bind 127.0.0.1:5555", bind_to(u, loopback, 5555), 0);
	check_eq("bind UDP-Lite 127.0.0.1:5556", bind_to(lite, loopback, 5556), 0);
	unsigned len = 0;
	const char *line = listing_line("udp", "15B3", &len);
	check("a bound socket's line", line && len == 127 &&
					     starts_with(line, "  179: 0100007F:15B3 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 "),
	      line ? line : "no line");
	check("the UDP-Lite socket is not in the udp listing", !listing_line("udp", "15B4", &len));
	line = listing_line("udplite", "15B4", &len);
	check("the udplite listing", line && len == 127 && starts_with(line, "  180: 0100007F:15B4 "),
	      line ? line : "no line");
	(void)sys_close(u);
	(void)sys_close(lite);
	check("a closed socket leaves the listing", !listing_line("udp", "15B3", &len));
}

void
echo_every_byte()
{
	const long a = udp_socket(), b = udp_socket();
	check_eq("bind the receiver", bind_to(b, loopback, 6000), 0);
	const sockaddr_in to = inet_address(loopback, 6000);
	const unsigned sizes[] = {0, 1, 64, 77, 1472, 1473, 4000, 65507};
	for (unsigned size : sizes) {
		for (unsigned i = 0; i < size; i++)
			big[i] = u8(i * 7 + size);
		const long sent = sys_sendto(a, big, size, 0, &to, sizeof(to));
		const long got = recv_wait(b, rx, sizeof rx);
		bool same = got == long(size);
		for (unsigned i = 0; same && i < size; i++)
			same = rx[i] == big[i];
		char name[48];
		text_append_number(text_append(name, "echo of "), long(size));
		check(name, sent == long(size) && same, "lost, short or changed");
	}
	check_eq("65508 bytes", sys_sendto(a, big, 65508, 0, &to, sizeof(to)), -EMSGSIZE);
	// A receive with a short buffer truncates; with MSG_TRUNC it reports the whole length.
	(void)sys_sendto(a, big, 100, 0, &to, sizeof(to));
	check_eq("short buffer", recv_wait(b, rx, 4, MSG_PEEK), 4);
	check_eq("MSG_TRUNC reports the length", recv_wait(b, rx, 4, MSG_TRUNC), 100);
	(void)sys_close(a);
	(void)sys_close(b);
}

void
cork_makes_one_datagram()
{
	const long a = udp_socket(), b = udp_socket();
	(void)bind_to(b, loopback, 6001);
	const sockaddr_in to = inet_address(loopback, 6001);
	check_eq("cork", set_int(a, SOL_UDP, UDP_CORK, 1), 0);
	for (int i = 0; i < 3; i++) {
		__builtin_memset(big, '0' + i, 10);
		(void)sys_sendto(a, big, 10, 0, &to, sizeof(to));
	}
	check_eq("nothing leaves while corked", recv_wait(b, rx, sizeof rx), -EAGAIN);
	check_eq("uncork", set_int(a, SOL_UDP, UDP_CORK, 0), 0);
	const long got = recv_wait(b, rx, sizeof rx);
	check("one datagram of 3 x 10 bytes (38 on the wire)", got == 30 && rx[0] == '0' && rx[10] == '1' && rx[29] == '2');
	check_eq("and no second one", recv_wait(b, rx, sizeof rx), -EAGAIN);
	// MSG_MORE on the first send only.
	(void)sys_sendto(a, big, 5, MSG_MORE, &to, sizeof(to));
	(void)sys_sendto(a, big, 6, 0, &to, sizeof(to));
	check_eq("MSG_MORE joins two sends", recv_wait(b, rx, sizeof rx), 11);
	(void)sys_close(a);
	(void)sys_close(b);
}

// UDP-Lite over lo: the receiver verifies every checksum in software, over the coverage the
// header names, and refuses one below the coverage it asked for.
void
udplite_coverage_table()
{
	const long tx = udp_socket(IPPROTO_UDPLITE), rx_sock = udp_socket(IPPROTO_UDPLITE);
	check_eq("bind the UDP-Lite receiver", bind_to(rx_sock, loopback, 6002), 0);
	check_eq("the receiver wants 30 bytes covered",
		 set_int(rx_sock, SOL_UDPLITE, UDPLITE_RECV_CSCOV, 30), 0);
	const sockaddr_in to = inet_address(loopback, 6002);
	struct {
		int send_cov;	// -1: never set
		long want;	// what the receiver gets
	} const rows[] = {
		{-1, 100},	// full coverage
		{0, 100},	// 0: full coverage
		{20, -EAGAIN},	// 20 of 108 covered: too few for the receiver
		{30, 100},	// exactly what it wants
		{200, 100},	// above the length: the whole datagram
	};
	for (const auto &r : rows) {
		if (r.send_cov >= 0)
			(void)set_int(tx, SOL_UDPLITE, UDPLITE_SEND_CSCOV, r.send_cov);
		for (unsigned i = 0; i < 100; i++)
			big[i] = u8(i + 3 * r.send_cov);
		(void)sys_sendto(tx, big, 100, 0, &to, sizeof(to));
		const long got = recv_wait(rx_sock, rx, sizeof rx);
		char name[64];
		text_append_number(text_append(name, "UDP-Lite with send coverage "), r.send_cov);
		check(name, got == r.want && (got < 0 || bytes_equal(rx, big, 100)), "wrong result");
	}
	(void)sys_close(tx);
	(void)sys_close(rx_sock);
}

void
port_unreachable_errors()
{
	const long c = udp_socket();
	const sockaddr_in closed = inet_address(loopback, 6999);
	check_eq("connect to a closed port", sys_connect(c, &closed, sizeof(closed)), 0);
	(void)sys_send(c, big, 8, 0);
	check_eq("the next receive fails with ECONNREFUSED", recv_wait(c, rx, sizeof rx), -ECONNREFUSED);
	(void)sys_close(c);

	const long e = udp_socket();
	check_eq("IP_RECVERR", set_int(e, SOL_IP, IP_RECVERR, 1), 0);
	(void)sys_connect(e, &closed, sizeof(closed));
	for (unsigned i = 0; i < 8; i++)
		big[i] = u8(0xa0 + i);
	(void)sys_send(e, big, 8, 0);
	pollfd p = {int(e), short(POLLERR), 0};
	(void)sys_poll(&p, 1, 500);
	u8 data[64];
	alignas(4) u8 control[128];
	sockaddr_in offender = {};
	user_iovec iov = {u32(uintptr_t(data)), sizeof data};
	user_msghdr m = {};
	m.msg_name = u32(uintptr_t(&offender));
	m.msg_namelen = sizeof(offender);
	m.msg_iov = u32(uintptr_t(&iov));
	m.msg_iovlen = 1;
	m.msg_control = u32(uintptr_t(control));
	m.msg_controllen = sizeof control;
	const long got = sys_recvmsg(e, &m, MSG_ERRQUEUE | MSG_DONTWAIT);
	const auto *cm = reinterpret_cast<const cmsghdr *>(control);
	const auto *ee = reinterpret_cast<const sock_extended_err *>(control + sizeof(cmsghdr));
	check("an error-queue record", got == 8 && m.msg_controllen >= sizeof(cmsghdr) + sizeof(*ee) &&
					       cm->cmsg_level == SOL_IP && cm->cmsg_type == IP_RECVERR,
	      "no IP_RECVERR message");
	check("the record names the error and the quoted datagram",
	      ee->ee_errno == ECONNREFUSED && ee->ee_origin == SO_EE_ORIGIN_ICMP && ee->ee_type == 3 &&
		      ee->ee_code == 3 && data[0] == 0xa0 && data[7] == 0xa7);
	u32 from;
	__builtin_memcpy(&from, offender.sin_addr, 4);
	check("the offender is the sender of the error", from == loopback);
	(void)sys_close(e);

	// An unconnected socket learns nothing without IP_RECVERR.
	const long q = udp_socket();
	(void)sys_sendto(q, big, 8, 0, &closed, sizeof(closed));
	check_eq("an unconnected socket sees no error", recv_wait(q, rx, sizeof rx), -EAGAIN);
	(void)sys_close(q);
}

} // namespace

int
main()
{
	low_descriptors_fill();
	(void)sys_mkdir(proc_dir, 0755);
	check("proc mounted", sys_mount("proc", proc_dir, "proc", 0, nullptr) == 0);
	{
		// Later programs find lo as this one found it.
		const loopback_up lo;
		check("lo is up", lo.up);
		options_and_hostile_lengths();
		send_refusals();
		listings();
		echo_every_byte();
		cork_makes_one_datagram();
		udplite_coverage_table();
		port_unreachable_errors();
	}
	(void)sys_umount2(proc_dir, 0);
	return check_summary();
}
