// Raw and ping sockets over lo, as a program sees them: every raw socket of a protocol gets
// its copy; a header-including send has its source, total length, identification and
// checksum filled in, and a header shorter than 20 bytes (or whose IHL says so) is refused;
// the ICMP type filter and its option; ping sockets refused outside ping_group_range and
// made inside it, their identifiers, the checks of the user's Echo header, the reply; and
// the /proc/net/raw and /proc/net/icmp lines. One line per case and the closing count; the
// exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/net/icmp.h>
#include <uapi/net/if.h>
#include <uapi/net/in.h>
#include <uapi/net/ip.h>
#include <uapi/fs/poll.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>
#include <uapi/fs/stat.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/interface.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>
#include <usr/user.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *proc_root = "/proc-rawping";
constexpr u8 test_protocol = 253;	// experimental (RFC 3692): nothing else uses it
constexpr u32 loopback = 0x0100007f;	// 127.0.0.1 in network order
u8 packet[256];
u8 rx[256];
char text[8192];

u16
be16(u16 v)
{
	return u16(v << 8 | v >> 8);
}

// The one's-complement sum of len bytes, folded: 0 when a checksum over them verifies.
u16
fold_sum(const u8 *p, unsigned len)
{
	u32 sum = 0;
	for (unsigned i = 0; i + 1 < len; i += 2)
		sum += u32(p[i]) | u32(p[i + 1]) << 8;
	if (len & 1)
		sum += p[len - 1];
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return u16(~sum);
}

sockaddr_in
to_loopback()
{
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	__builtin_memcpy(sin.sin_addr, &loopback, 4);
	return sin;
}

// Sets lo's flags, keeping *before (when given) what they were: whether both calls worked.
bool
loopback_flags(s16 flags, s16 *before = nullptr)
{
	const long sk = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	ifreq ifr = ifreq_named("lo");
	bool ok = sk >= 0 && sys_ioctl(sk, SIOCGIFFLAGS, &ifr) == 0;
	if (before)
		*before = ifr.ifr_flags;
	ifr.ifr_flags = flags;
	ok = ok && sys_ioctl(sk, SIOCSIFFLAGS, &ifr) == 0;
	sys_close(sk);
	return ok;
}

// A header of ihl words and len bytes of protocol towards 127.0.0.1, the fields the kernel
// fills left 0 unless given; the payload numbered.
void
header_fill(u8 *p, unsigned len, u8 protocol, u16 id = 0, u16 frag_off = 0, u32 saddr = 0,
	    unsigned ihl = 5)
{
	for (unsigned i = 0; i < len; i++)
		p[i] = u8(i * 7);
	if (len < sizeof(iphdr))
		return;
	auto *iph = reinterpret_cast<iphdr *>(p);
	iph->version = 4;
	iph->ihl = u8(ihl);
	iph->tos = 0;
	iph->tot_len = 0;
	iph->id = be16(id);
	iph->frag_off = be16(frag_off);
	iph->ttl = 64;
	iph->protocol = protocol;
	iph->check = 0;
	iph->saddr = saddr;
	iph->daddr = loopback;
}

long
send_to_loopback(long fd, const void *buf, unsigned len)
{
	const sockaddr_in sin = to_loopback();
	return sys_sendto(fd, buf, len, 0, &sin, sizeof sin);
}

// Waits up to 300 ms for a datagram and reads it: its length, or a negative error.
long
recv_wait(long fd, void *buf, unsigned n, int flags = 0, sockaddr_in *from = nullptr)
{
	pollfd p = {s32(fd), POLLIN, 0};
	if (sys_poll(&p, 1, 300) <= 0)
		return -EAGAIN;
	int len = sizeof(sockaddr_in);
	return sys_recvfrom(fd, buf, n, flags | MSG_DONTWAIT, from, from ? &len : nullptr);
}

void
drain(long fd)
{
	while (sys_recvfrom(fd, rx, sizeof rx, MSG_DONTWAIT, nullptr, nullptr) >= 0) {
	}
}

const iphdr *
ip_of(const u8 *p)
{
	return reinterpret_cast<const iphdr *>(p);
}

void
raw_copies_and_header_fill_ins()
{
	const long a = sys_socket(AF_INET, SOCK_RAW, test_protocol);
	const long b = sys_socket(AF_INET, SOCK_RAW, test_protocol);
	const long other = sys_socket(AF_INET, SOCK_RAW, test_protocol + 1);
	const long h = sys_socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
	check("raw sockets open", a >= 0 && b >= 0 && other >= 0 && h >= 0);

	header_fill(packet, 40, test_protocol);
	check_eq("header-included send of 40 bytes", send_to_loopback(h, packet, 40), 40);
	pollfd p = {s32(a), POLLIN, 0};
	(void)sys_poll(&p, 1, 300);
	int queued = -1;
	check("SIOCINQ counts the IPv4 header",
	      sys_ioctl(a, SIOCINQ, &queued) == 0 && queued == 40);
	sockaddr_in from = {};
	const long got = recv_wait(a, rx, sizeof rx, 0, &from);
	check_eq("the first socket of the protocol gets the packet whole", got, 40);
	const iphdr *iph = ip_of(rx);
	check("the source 0 became the route's", iph->saddr == loopback);
	check_eq("total length filled in", be16(iph->tot_len), 40);
	check("identification 0 became a fresh one", iph->id != 0);
	check("the header checksum verifies", fold_sum(rx, 20) == 0);
	check("the payload is untouched", bytes_equal(rx + 20, packet + 20, 20));
	u32 from_addr;
	__builtin_memcpy(&from_addr, from.sin_addr, 4);
	check("recvfrom names the source with port 0",
	      from.sin_family == AF_INET && from.sin_port == 0 && from_addr == loopback);
	check_eq("the second socket of the protocol gets its copy", recv_wait(b, rx, sizeof rx),
		 40);
	check_eq("a socket of another protocol gets none", recv_wait(other, rx, sizeof rx),
		 -EAGAIN);

	// Given fields stay; DF keeps identification 0.
	constexpr u32 other_source = 0x0500007f;	// 127.0.0.5
	header_fill(packet, 32, test_protocol, 0, 0x4000, other_source);
	(void)send_to_loopback(h, packet, 32);
	check("with DF an identification 0 stays 0",
	      recv_wait(a, rx, sizeof rx) == 32 && ip_of(rx)->id == 0 &&
		      ip_of(rx)->saddr == other_source && fold_sum(rx, 20) == 0);
	header_fill(packet, 32, test_protocol, 0x1234);
	(void)send_to_loopback(h, packet, 32);
	check("a given identification stays",
	      recv_wait(a, rx, sizeof rx) == 32 && be16(ip_of(rx)->id) == 0x1234);
	drain(b);

	// A short read is cut; MSG_TRUNC asks for the whole length.
	header_fill(packet, 48, test_protocol);
	(void)send_to_loopback(h, packet, 48);
	check_eq("a short read is cut", recv_wait(a, rx, 10), 10);
	check_eq("MSG_TRUNC returns the packet's length", recv_wait(b, rx, 10, MSG_TRUNC), 48);

	// Headers the kernel refuses, before reading beyond what was given.
	struct bad_header {
		const char *name;
		unsigned len;
		unsigned ihl;
	};
	const bad_header bad[] = {
		{"an empty header-included send is EINVAL", 0, 5},
		{"a 1-byte header-included send is EINVAL", 1, 5},
		{"a 19-byte header-included send is EINVAL", 19, 5},
		{"IHL 3 is EINVAL", 20, 3},
		{"IHL 0 is EINVAL", 40, 0},
		{"IHL beyond the data is EINVAL", 40, 15},
	};
	for (const bad_header &row : bad) {
		header_fill(packet, row.len, test_protocol, 0, 0, 0, row.ihl);
		check_eq(row.name, send_to_loopback(h, packet, row.len), -EINVAL);
	}
	check_eq("nothing of the refused sends arrives", recv_wait(a, rx, sizeof rx), -EAGAIN);
	sys_close(a);
	sys_close(b);
	sys_close(other);
	sys_close(h);
}

int
socket_error(long fd)
{
	int value = -1;
	int len = sizeof value;
	(void)sys_getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &len);
	return value;
}

long
bind_to(long fd, u32 addr)
{
	sockaddr_in sin = to_loopback();
	__builtin_memcpy(sin.sin_addr, &addr, 4);
	return sys_bind(fd, &sin, sizeof sin);
}

// A packet from 127.0.0.5 that no raw socket takes draws Protocol Unreachable, which goes
// to the raw sockets of the protocol whose addresses match the quoted ones: a connected one
// takes it as its error; an unconnected one only with IP_RECVERR, on its error queue.
void
icmp_errors_reach_raw_sockets()
{
	constexpr u32 source = 0x0500007f;	// 127.0.0.5
	const long connected = sys_socket(AF_INET, SOCK_RAW, test_protocol);
	const long queueing = sys_socket(AF_INET, SOCK_RAW, test_protocol);
	const long deaf = sys_socket(AF_INET, SOCK_RAW, test_protocol);
	const long h = sys_socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
	const sockaddr_in peer = to_loopback();
	const int on = 1;
	check("error sockets set up",
	      bind_to(connected, source) == 0 && sys_connect(connected, &peer, sizeof peer) == 0 &&
		      bind_to(queueing, source) == 0 && bind_to(deaf, source) == 0 &&
		      sys_setsockopt(queueing, SOL_IP, IP_RECVERR, &on, sizeof on) == 0);
	header_fill(packet, 36, test_protocol, 0, 0, source);
	(void)send_to_loopback(h, packet, 36);
	sleep_ms(100);
	check_eq("a connected raw socket takes Protocol Unreachable as its error",
		 socket_error(connected), ENOPROTOOPT);
	check_eq("an unconnected one without IP_RECVERR hears nothing", socket_error(deaf), 0);
	user_msg_iovec iov = {u32(reinterpret_cast<uintptr_t>(rx)), sizeof rx};
	user_msghdr msg = {};
	msg.msg_iov = u32(reinterpret_cast<uintptr_t>(&iov));
	msg.msg_iovlen = 1;
	const long n = sys_recvmsg(queueing, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
	check("with IP_RECVERR the error queue holds what followed the quoted header",
	      n == 16 && bytes_equal(rx, packet + 20, 16));
	sys_close(connected);
	sys_close(queueing);
	sys_close(deaf);
	sys_close(h);
}

// An ICMP message of type behind a header from 127.0.0.1: its length.
unsigned
icmp_fill(u8 *p, u8 type, u16 id, unsigned data)
{
	const unsigned len = 20 + 8 + data;
	header_fill(p, len, IPPROTO_ICMP);
	reinterpret_cast<iphdr *>(p)->saddr = loopback;
	u8 *icmp = p + 20;
	icmp[0] = type;
	icmp[1] = 0;
	icmp[2] = icmp[3] = 0;
	icmp[4] = u8(id >> 8);
	icmp[5] = u8(id);
	icmp[6] = 0;
	icmp[7] = 1;
	const u16 sum = fold_sum(icmp, 8 + data);
	icmp[2] = u8(sum);
	icmp[3] = u8(sum >> 8);
	return len;
}

// The ICMP types that arrive at fd within the time of a few reads.
u32
icmp_types_seen(long fd)
{
	u32 seen = 0;
	long n;
	while ((n = recv_wait(fd, rx, sizeof rx)) >= 28)
		if (rx[20] < 32)
			seen |= 1u << rx[20];
		else
			seen |= 1u << 31;	// any type of 32 and above
	return seen;
}

void
icmp_filter_option()
{
	const long filtered = sys_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	const long open_one = sys_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	const long h = sys_socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
	u32 filter = 1u << ICMP_ECHO;
	check_eq("ICMP_FILTER set", sys_setsockopt(filtered, SOL_RAW, ICMP_FILTER, &filter, 4), 0);

	(void)send_to_loopback(h, packet, icmp_fill(packet, ICMP_ECHO, 0x4242, 16));
	const u32 open_seen = icmp_types_seen(open_one);
	const u32 filtered_seen = icmp_types_seen(filtered);
	check("an unfiltered ICMP socket sees the request and the reply",
	      open_seen == (1u << ICMP_ECHO | 1u << ICMP_ECHOREPLY));
	check("the filter keeps echo requests away, replies pass",
	      filtered_seen == 1u << ICMP_ECHOREPLY);

	filter = ~0u;
	(void)sys_setsockopt(filtered, SOL_RAW, ICMP_FILTER, &filter, 4);
	(void)send_to_loopback(h, packet, icmp_fill(packet, 40, 1, 0));
	check("types of 32 and above pass every filter", icmp_types_seen(filtered) == 1u << 31);
	drain(open_one);

	u32 value = 0;
	int len = 8;
	check("ICMP_FILTER reads back, its length cut to 4",
	      sys_getsockopt(filtered, SOL_RAW, ICMP_FILTER, &value, &len) == 0 && len == 4 &&
		      value == ~0u);
	u8 two[4] = {};
	len = 2;
	check("a 2-byte read gives 2 bytes",
	      sys_getsockopt(filtered, SOL_RAW, ICMP_FILTER, two, &len) == 0 && len == 2 &&
		      two[0] == 0xff && two[2] == 0);

	const long udp_like = sys_socket(AF_INET, SOCK_RAW, test_protocol);
	struct option_error {
		const char *name;
		long got;
		long want;
	};
	len = -1;
	const option_error errors[] = {
		{"ICMP_FILTER with a negative length is EINVAL",
		 sys_setsockopt(filtered, SOL_RAW, ICMP_FILTER, &filter, -4), -EINVAL},
		{"reading ICMP_FILTER with a negative length is EINVAL",
		 sys_getsockopt(filtered, SOL_RAW, ICMP_FILTER, &value, &len), -EINVAL},
		{"ICMP_FILTER on another protocol is EOPNOTSUPP",
		 sys_setsockopt(udp_like, SOL_RAW, ICMP_FILTER, &filter, 4), -EOPNOTSUPP},
		{"another SOL_RAW name is ENOPROTOOPT",
		 sys_setsockopt(filtered, SOL_RAW, 2, &filter, 4), -ENOPROTOOPT},
		{"ICMP_FILTER from an unmapped address is EFAULT",
		 sys_setsockopt(filtered, SOL_RAW, ICMP_FILTER, reinterpret_cast<void *>(16), 4),
		 -EFAULT},
	};
	for (const option_error &row : errors)
		check_eq(row.name, row.got, row.want);
	sys_close(udp_like);
	sys_close(filtered);
	sys_close(open_one);
	sys_close(h);
}

const char *
range_path()
{
	static char path[96];
	text_append(text_append(path, proc_root), "/sys/net/ipv4/ping_group_range");
	return path;
}

long
ping_socket()
{
	return sys_socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
}

int
ping_as_user()
{
	const long fd = ping_socket();
	if (fd >= 0)
		sys_close(fd);
	return fd >= 0 ? 0 : int(-fd);
}

u16
identifier_of(long fd)
{
	sockaddr_in sin = {};
	int len = sizeof sin;
	return sys_getsockname(fd, &sin, &len) == 0 ? be16(sin.sin_port) : 0;
}

// An Echo header of type and code with data bytes behind it.
unsigned
echo_fill(u8 *p, u8 type, u8 code, u16 id, u16 seq, unsigned data)
{
	p[0] = type;
	p[1] = code;
	p[2] = p[3] = 0;
	p[4] = u8(id >> 8);
	p[5] = u8(id);
	p[6] = u8(seq >> 8);
	p[7] = u8(seq);
	for (unsigned i = 0; i < data; i++)
		p[8 + i] = u8('a' + i);
	return 8 + data;
}

// The line of the socket with inode ino in the listing at path, or null.
const char *
listing_line(const char *path, unsigned long ino)
{
	if (read_file(path, text, sizeof text - 1) < 0)
		return nullptr;
	char want[24] = " ";
	text_append(text_append_number(want + 1, long(ino)), " ");
	for (char *at = text; *at;) {
		char *end = at;
		while (*end && *end != '\n')
			end++;
		const char saved = *end;
		*end = 0;
		if (text_find(at, want))
			return at;
		*end = saved;
		at = *end ? end + 1 : end;
	}
	return nullptr;
}

unsigned long
inode_of(long fd)
{
	user_stat64 st = {};
	return sys_fstat64(fd, &st) == 0 ? static_cast<unsigned long>(st.ino) : 0;
}

void
ping_sockets()
{
	check_eq("the default ping_group_range admits nobody", ping_socket(), -EACCES);
	check("ping_group_range set to 0 0", write_file(range_path(), "0 0") >= 0);
	const long p = ping_socket();
	check("root's group makes a ping socket in 0 0", p >= 0);
	check_eq("a user of group 1000 is refused in 0 0", as_ordinary_user(ping_as_user),
		 EACCES);
	(void)write_file(range_path(), "100 2000");
	check_eq("a user of group 1000 is admitted in 100 2000", as_ordinary_user(ping_as_user),
		 0);
	(void)write_file(range_path(), "0 0");

	// Identifiers chosen by bind follow the rover.
	const long q = ping_socket();
	sockaddr_in any = {};
	any.sin_family = AF_INET;
	check("automatic binds", sys_bind(p, &any, sizeof any) == 0 &&
					 sys_bind(q, &any, sizeof any) == 0);
	const u16 id_p = identifier_of(p), id_q = identifier_of(q);
	check("two automatic identifiers are consecutive", id_p && id_q == u16(id_p + 1));
	check_eq("binding a bound ping socket again is EINVAL", sys_bind(p, &any, sizeof any),
		 -EINVAL);

	struct bad_echo {
		const char *name;
		u8 type;
		u8 code;
		unsigned len;
	};
	const bad_echo bad[] = {
		{"an Echo Reply header is EINVAL", ICMP_ECHOREPLY, 0, 16},
		{"an Echo Request of code 1 is EINVAL", ICMP_ECHO, 1, 16},
		{"a 7-byte send is EINVAL", ICMP_ECHO, 0, 7},
		{"an empty send is EINVAL", ICMP_ECHO, 0, 0},
	};
	for (const bad_echo &row : bad) {
		(void)echo_fill(packet, row.type, row.code, 1, 1, 8);
		check_eq(row.name, send_to_loopback(p, packet, row.len), -EINVAL);
	}

	const long watcher = sys_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	const unsigned len = echo_fill(packet, ICMP_ECHO, 0, 0x9999, 7, 16);
	check_eq("an Echo Request goes", send_to_loopback(p, packet, len), long(len));
	long n = recv_wait(watcher, rx, sizeof rx);
	check("the request carries the socket's identifier, the user's sequence and a good "
	      "checksum",
	      n == 20 + long(len) && rx[20] == ICMP_ECHO && (rx[24] << 8 | rx[25]) == id_p &&
		      rx[27] == 7 && fold_sum(rx + 20, len) == 0);
	sockaddr_in from = {};
	n = recv_wait(p, rx, sizeof rx, 0, &from);
	check("the reply arrives from the ICMP header on",
	      n == long(len) && rx[0] == ICMP_ECHOREPLY && (rx[4] << 8 | rx[5]) == id_p &&
		      rx[7] == 7 && bytes_equal(rx + 8, packet + 8, 16) && from.sin_port == 0);
	check_eq("the other socket's identifier gets no reply", recv_wait(q, rx, sizeof rx),
		 -EAGAIN);
	(void)send_to_loopback(p, packet, len);
	check_eq("a short read returns the short count even with MSG_TRUNC",
		 recv_wait(p, rx, 5, MSG_TRUNC), 5);

	char path[96];
	text_append(text_append(path, proc_root), "/net/icmp");
	check("the /proc/net/icmp header is padded to 127",
	      read_file(path, text, sizeof text - 1) > 128 &&
		      starts_with(text, "  sl  local_address rem_address   st tx_queue rx_queue tr "
					"tm->when retrnsmt   uid  timeout inode ref pointer drops  ") &&
		      text[127] == '\n');
	const char *line = listing_line(path, inode_of(p));
	char want[40] = "";
	{
		char number[8];
		const char digits[] = "0123456789ABCDEF";
		for (int i = 0; i < 4; i++)
			number[i] = digits[(id_p >> (12 - 4 * i)) & 15];
		number[4] = 0;
		text_append(text_append(want, ": 00000000:"), number);
		text_append(want, " 00000000:0000 07 ");
	}
	check("the ping socket's line names its identifier",
	      line && text_find(line, want) && text_length(line) == 127);
	sys_close(watcher);
	sys_close(p);
	sys_close(q);
	(void)write_file(range_path(), "1 0");
}

void
raw_listing()
{
	const long fd = sys_socket(AF_INET, SOCK_RAW, test_protocol);
	char path[96];
	text_append(text_append(path, proc_root), "/net/raw");
	check("the /proc/net/raw header",
	      read_file(path, text, sizeof text - 1) > 0 &&
		      starts_with(text, "  sl  local_address rem_address   st tx_queue rx_queue tr "
					"tm->when retrnsmt   uid  timeout inode ref pointer drops\n"));
	const char *line = listing_line(path, inode_of(fd));
	check("the raw socket's line: chain, protocol, state, unpadded",
	      line && starts_with(line, " 253: 00000000:00FD 00000000:0000 07 00000000:00000000 "
					"00:00000000 00000000     0        0 ") &&
		      text_length(line) < 127);
	sys_close(fd);
}

} // namespace

int
main()
{
	low_descriptors_fill();
	if (sys_mkdir(proc_root, 0755) != 0 || sys_mount("proc", proc_root, "proc", 0, 0) != 0) {
		check("mounts", false, "cannot mount proc");
		return check_summary();
	}
	// Programs after this one expect lo as they found it.
	s16 lo_flags = 0;
	check("lo up", loopback_flags(s16(IFF_UP), &lo_flags) && loopback_flags(s16(lo_flags | IFF_UP)));
	raw_copies_and_header_fill_ins();
	icmp_filter_option();
	icmp_errors_reach_raw_sockets();
	ping_sockets();
	raw_listing();
	(void)loopback_flags(lo_flags);
	(void)sys_umount2(proc_root, 0);
	(void)sys_rmdir(proc_root);
	return check_summary();
}
