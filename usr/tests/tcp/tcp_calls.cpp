// TCP sockets as a program sees them over lo (127.0.0.1): the refusals of bind, listen,
// accept and connect; poll of a fresh socket and of a non-blocking connect; peeking and
// MSG_WAITALL with SIOCINQ and SIOCOUTQ; short writes held by TCP_CORK and MSG_MORE;
// urgent data with and without SO_OOBINLINE and SIOCATMARK; half-close; resets from SO_LINGER 0 and from a close with unread data, and
// writes after them (EPIPE, with SIGPIPE unless MSG_NOSIGNAL); the TCP option table with
// hostile lengths and the TCP_INFO record; a bulk stream over lo as it builds buffers of
// many segments, handed whole to lo (its own segmentation) and, with lo's TSO off, cut by
// the core's software segmentation. One line per case and the closing count; the exit
// status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/net/ethtool.h>
#include <uapi/fs/fcntl.h>
#include <uapi/net/filter.h>
#include <uapi/net/if.h>
#include <uapi/net/in.h>
#include <uapi/fs/poll.h>
#include <uapi/signal.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>
#include <uapi/net/tcp.h>
#include <usr/inet_address.h>
#include <usr/check.h>
#include <usr/interface.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/signals.h>
#include <usr/syscalls.h>
#include <usr/text.h>

#include "../ethtool/interface_requests.h"

using namespace kernel;
using namespace usr;

namespace {

constexpr u32 loopback = 0x0100007f;	// 127.0.0.1 in network order

long
tcp_socket()
{
	return sys_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
}

long
bind_to(long fd, u16 port)
{
	const sockaddr_in a = inet_address(loopback, port);
	return sys_bind(fd, &a, sizeof(a));
}

long
connect_to(long fd, u16 port)
{
	const sockaddr_in a = inet_address(loopback, port);
	return sys_connect(fd, &a, sizeof(a));
}

long
set_int(long fd, int level, int name, int value)
{
	return sys_setsockopt(fd, level, name, &value, sizeof(value));
}

long
get_int(long fd, int level, int name, int *value)
{
	int len = sizeof(*value);
	return sys_getsockopt(fd, level, name, value, &len);
}

long
listener(u16 port)
{
	const long fd = tcp_socket();
	(void)set_int(fd, SOL_SOCKET, SO_REUSEADDR, 1);
	if (bind_to(fd, port) < 0 || sys_listen(fd, 8) < 0)
		return -1;
	return fd;
}

// A connected pair through a listener on port: client in *c, accepted end in *s.
bool
connected_pair(u16 port, long *c, long *s)
{
	const long l = listener(port);
	*c = tcp_socket();
	if (l < 0 || connect_to(*c, port) < 0)
		return false;
	*s = sys_accept(l, nullptr, nullptr);
	(void)sys_close(l);
	return *s >= 0;
}

short
poll_one(long fd, short events, int ms)
{
	pollfd p = {int(fd), events, 0};
	return sys_poll(&p, 1, ms) == 1 ? p.revents : 0;
}

long
ioctl_int(long fd, unsigned cmd)
{
	int v = -1;
	const long err = sys_ioctl(fd, cmd, &v);
	return err < 0 ? err : v;
}

void
close_with_reset(long fd)
{
	const linger l = {1, 0};
	(void)sys_setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
	(void)sys_close(fd);
}

void
calls_table()
{
	// Strict: a second bind of a bound port; relaxed: both with SO_REUSEADDR, none listening.
	const long a = tcp_socket(), b = tcp_socket();
	check_eq("bind", bind_to(a, 7101), 0);
	check_eq("bind_in_use", bind_to(b, 7101), -EADDRINUSE);
	const long c = tcp_socket(), d = tcp_socket();
	(void)set_int(c, SOL_SOCKET, SO_REUSEADDR, 1);
	(void)set_int(d, SOL_SOCKET, SO_REUSEADDR, 1);
	check_eq("bind_reuseaddr_first", bind_to(c, 7102), 0);
	check_eq("bind_reuseaddr_second", bind_to(d, 7102), 0);
	check_eq("listen_on_shared_port", sys_listen(c, 4), 0);
	check_eq("second_listener_on_shared_port", sys_listen(d, 4), -EADDRINUSE);
	check_eq("accept_without_listen", sys_accept(a, nullptr, nullptr), -EINVAL);
	const long e = tcp_socket();
	check_eq("connect_refused", connect_to(e, 7199), -ECONNREFUSED);
	const long all[] = {a, b, c, d, e};
	for (long fd : all)
		(void)sys_close(fd);

	// Non-blocking connect: EINPROGRESS (or done at once over lo), POLLOUT, SO_ERROR 0,
	// then EISCONN.
	const long l = listener(7103), f = tcp_socket();
	(void)sys_fcntl(f, F_SETFL, sys_fcntl(f, F_GETFL) | O_NONBLOCK);
	const long r = connect_to(f, 7103);
	check("nonblocking_connect_in_progress", r == -EINPROGRESS || r == 0);
	check("connect_polls_writable", poll_one(f, short(POLLOUT), 5000) & POLLOUT);
	int soerr = -1;
	check("connect_so_error_zero", get_int(f, SOL_SOCKET, SO_ERROR, &soerr) == 0 && soerr == 0);
	// The first call after the handshake completes the connect; the next finds it made.
	check_eq("connect_again_completes", connect_to(f, 7103), r == 0 ? -EISCONN : 0);
	check_eq("connect_again_is_connected", connect_to(f, 7103), -EISCONN);
	const long g = tcp_socket();
	check_eq("fresh_socket_polls_out_and_hup",
		 poll_one(g, short(POLLIN | POLLOUT), 0), long(POLLOUT | POLLHUP));
	check_eq("siocinq_on_listener", ioctl_int(l, SIOCINQ), -EINVAL);
	check_eq("siocoutq_on_listener", ioctl_int(l, SIOCOUTQ), -EINVAL);
	const long rest[] = {l, f, g};
	for (long fd : rest)
		(void)sys_close(fd);
}

void
peek_waitall_and_queues()
{
	long c, s;
	if (!connected_pair(7110, &c, &s)) {
		check("pair_7110", false);
		return;
	}
	check_eq("send_eleven", sys_sendto(c, "hello world", 11, 0, nullptr, 0), 11);
	check("data_polls_readable", poll_one(s, short(POLLIN), 2000) & POLLIN);
	check_eq("siocinq_counts_unread", ioctl_int(s, SIOCINQ), 11);
	char a[16] = {}, b[16] = {};
	check_eq("peek_five", sys_recvfrom(s, a, 5, MSG_PEEK, nullptr, nullptr), 5);
	check_eq("peek_again", sys_recvfrom(s, b, 5, MSG_PEEK, nullptr, nullptr), 5);
	check("peeks_see_the_same", bytes_equal(a, "hello", 5) && bytes_equal(b, "hello", 5));
	check_eq("peek_leaves_siocinq", ioctl_int(s, SIOCINQ), 11);
	// MSG_WAITALL gathers the rest of a second write.
	check_eq("send_more", sys_sendto(c, "!!!!!", 5, 0, nullptr, 0), 5);
	char all[17] = {};
	check_eq("waitall_sixteen", sys_recvfrom(s, all, 16, MSG_WAITALL, nullptr, nullptr), 16);
	check("waitall_bytes", bytes_equal(all, "hello world!!!!!", 16), all);
	check_eq("nothing_left_eagain", sys_recvfrom(s, all, 16, MSG_DONTWAIT, nullptr, nullptr),
		 -EAGAIN);
	check_eq("siocoutq_drains", ioctl_int(c, SIOCOUTQ), 0);
	// Half-close: the reader sees the end, and can still answer.
	check_eq("shutdown_write", sys_shutdown(c, SHUT_WR), 0);
	check_eq("reader_sees_end", sys_recvfrom(s, all, 16, 0, nullptr, nullptr), 0);
	check_eq("siocinq_after_fin", ioctl_int(s, SIOCINQ), 0);
	check_eq("answer_after_half_close", sys_sendto(s, "ok", 2, 0, nullptr, 0), 2);
	check_eq("half_closed_side_reads", sys_recvfrom(c, all, 16, 0, nullptr, nullptr), 2);
	check_eq("write_after_shutdown", sys_sendto(c, "x", 1, MSG_NOSIGNAL, nullptr, 0), -EPIPE);
	(void)sys_close(c);
	(void)sys_close(s);
}

void
urgent_data()
{
	long c, s;
	if (!connected_pair(7120, &c, &s)) {
		check("pair_7120", false);
		return;
	}
	char buf[8] = {};
	check_eq("send_oob", sys_sendto(c, "ab", 2, MSG_OOB, nullptr, 0), 2);
	check("urgent_polls_pri", poll_one(s, short(POLLPRI), 2000) & POLLPRI);
	check_eq("read_stops_at_mark", sys_recvfrom(s, buf, 8, 0, nullptr, nullptr), 1);
	check_eq("at_mark", ioctl_int(s, SIOCATMARK), 1);
	check_eq("oob_read", sys_recvfrom(s, buf, 8, MSG_OOB, nullptr, nullptr), 1);
	check("oob_byte", buf[0] == 'b');
	check_eq("oob_read_once", sys_recvfrom(s, buf, 8, MSG_OOB, nullptr, nullptr), -EINVAL);
	check_eq("send_after", sys_sendto(c, "cd", 2, 0, nullptr, 0), 2);
	(void)poll_one(s, short(POLLIN), 2000);
	check_eq("urgent_byte_skipped", sys_recvfrom(s, buf, 8, 0, nullptr, nullptr), 2);
	check("data_after_mark", bytes_equal(buf, "cd", 2));
	// Inline: the urgent byte stays in the stream and MSG_OOB refuses.
	check_eq("oobinline", set_int(s, SOL_SOCKET, SO_OOBINLINE, 1), 0);
	check_eq("send_oob_inline", sys_sendto(c, "xy", 2, MSG_OOB, nullptr, 0), 2);
	(void)poll_one(s, short(POLLIN), 2000);
	check_eq("oob_refused_inline", sys_recvfrom(s, buf, 8, MSG_OOB, nullptr, nullptr), -EINVAL);
	char in[8] = {};
	long got = sys_recvfrom(s, in, 8, 0, nullptr, nullptr);
	if (got == 1)
		got += sys_recvfrom(s, in + 1, 7, 0, nullptr, nullptr);
	check("inline_bytes", got == 2 && bytes_equal(in, "xy", 2));
	(void)sys_close(c);
	(void)sys_close(s);
}

bool
sigpipe_pending()
{
	user_sigset pending = {};
	(void)sys_rt_sigpending(&pending, SIGSET_BYTES);
	return pending.sig[0] & (1u << (SIGPIPE - 1));
}

void
resets_and_broken_pipes()
{
	long c, s;
	char buf[8];
	if (connected_pair(7130, &c, &s)) {
		close_with_reset(s);
		check_eq("linger_zero_resets",
			 sys_recvfrom(c, buf, 8, 0, nullptr, nullptr), -ECONNRESET);
		const user_sigset pipe = set_of(int(SIGPIPE));
		(void)block(pipe);
		check_eq("write_after_reset", sys_sendto(c, "x", 1, 0, nullptr, 0), -EPIPE);
		check("write_after_reset_raises_sigpipe", sigpipe_pending());
		const user_sigaction discard = {0, SIG_IGN, {}}, keep = {0, SIG_DFL, {}};
		(void)sys_rt_sigaction(SIGPIPE, &discard, 0, SIGSET_BYTES);
		(void)sys_rt_sigaction(SIGPIPE, &keep, 0, SIGSET_BYTES);
		check_eq("nosignal_write", sys_sendto(c, "x", 1, MSG_NOSIGNAL, nullptr, 0), -EPIPE);
		check("nosignal_write_raises_nothing", !sigpipe_pending());
		(void)unblock(pipe);
		(void)sys_close(c);
	} else {
		check("pair_7130", false);
	}
	if (connected_pair(7131, &c, &s)) {
		(void)sys_sendto(c, "unread", 6, 0, nullptr, 0);
		(void)poll_one(s, short(POLLIN), 2000);
		(void)sys_close(s);
		check_eq("close_with_unread_data_resets",
			 sys_recvfrom(c, buf, 8, 0, nullptr, nullptr), -ECONNRESET);
		(void)sys_close(c);
	} else {
		check("pair_7131", false);
	}
}

// A short write waits under TCP_CORK and with MSG_MORE (SIOCOUTQNSD counts what has not
// left) and goes when the cork is pulled or a write without MSG_MORE follows; on the
// connecting side, whose first sequence number was its SYN's.
void
cork_and_more()
{
	long c, s;
	if (!connected_pair(7150, &c, &s)) {
		check("pair_7150", false);
		return;
	}
	char buf[512] = {};
	(void)set_int(c, IPPROTO_TCP, TCP_CORK, 1);
	(void)sys_sendto(c, buf, 100, 0, nullptr, 0);
	check_eq("cork_holds_a_short_write", ioctl_int(c, SIOCOUTQNSD), 100);
	(void)sys_sendto(c, buf, 100, 0, nullptr, 0);
	check_eq("cork_holds_the_next_too", ioctl_int(c, SIOCOUTQNSD), 200);
	(void)set_int(c, IPPROTO_TCP, TCP_CORK, 0);
	check_eq("uncork_sends", ioctl_int(c, SIOCOUTQNSD), 0);
	check_eq("uncorked_bytes_arrive", sys_recvfrom(s, buf, 200, MSG_WAITALL, nullptr, nullptr),
		 200);
	(void)sys_sendto(c, buf, 100, MSG_MORE, nullptr, 0);
	check_eq("msg_more_holds_a_short_write", ioctl_int(c, SIOCOUTQNSD), 100);
	(void)sys_sendto(c, buf, 1, 0, nullptr, 0);
	check_eq("write_without_more_sends", ioctl_int(c, SIOCOUTQNSD), 0);
	(void)sys_close(c);
	(void)sys_close(s);
}

struct option_row {
	const char *name;
	int option;
	int value;
	long set;	// what setsockopt returns
	int read;	// what getsockopt gives back after a successful set (-999: not read)
};

constexpr int not_read = -999;

void
option_table()
{
	static const option_row rows[] = {
		{"maxseg_0", TCP_MAXSEG, 0, -EINVAL, not_read},
		{"maxseg_87", TCP_MAXSEG, 87, -EINVAL, not_read},
		{"maxseg_88", TCP_MAXSEG, 88, 0, not_read},
		{"maxseg_32767", TCP_MAXSEG, 32767, 0, not_read},
		{"maxseg_32768", TCP_MAXSEG, 32768, -EINVAL, not_read},
		{"maxseg_65536", TCP_MAXSEG, 65536, -EINVAL, not_read},
		{"keepidle_0", TCP_KEEPIDLE, 0, -EINVAL, not_read},
		{"keepidle_7200", TCP_KEEPIDLE, 7200, 0, 7200},
		{"keepintvl_5", TCP_KEEPINTVL, 5, 0, 5},
		{"keepcnt_128", TCP_KEEPCNT, 128, -EINVAL, not_read},
		{"keepcnt_3", TCP_KEEPCNT, 3, 0, 3},
		{"syncnt_0", TCP_SYNCNT, 0, -EINVAL, not_read},
		{"linger2_minus_5", TCP_LINGER2, -5, 0, -1},
		{"linger2_above_fin_timeout", TCP_LINGER2, 100, 0, 60},
		{"defer_accept_1", TCP_DEFER_ACCEPT, 1, 0, 1},
		{"defer_accept_10", TCP_DEFER_ACCEPT, 10, 0, 15},
		{"defer_accept_1000", TCP_DEFER_ACCEPT, 1000, 0, 1087},
		{"window_clamp_100", TCP_WINDOW_CLAMP, 100, 0, 1120},
		{"nodelay_on", TCP_NODELAY, 5, 0, 1},
		{"cork_on", TCP_CORK, 1, 0, 1},
		{"cork_off", TCP_CORK, 0, 0, 0},
		{"thin_dupack_2", TCP_THIN_DUPACK, 2, -EINVAL, not_read},
		{"user_timeout_negative", TCP_USER_TIMEOUT, -1, -EINVAL, not_read},
		{"user_timeout_1500", TCP_USER_TIMEOUT, 1500, 0, 1500},
		{"repair_queue_without_repair", TCP_REPAIR_QUEUE, 1, -EPERM, not_read},
		{"info_is_read_only", TCP_INFO, 0, -ENOPROTOOPT, not_read},
		{"unknown_option", 99, 0, -ENOPROTOOPT, not_read},
	};
	const long fd = tcp_socket();
	for (const option_row &r : rows) {
		check_eq(r.name, set_int(fd, IPPROTO_TCP, r.option, r.value), r.set);
		if (r.read != not_read) {
			int got = not_read;
			(void)get_int(fd, IPPROTO_TCP, r.option, &got);
			check_eq(r.name, got, r.read);
		}
	}
	// Hostile lengths: short, negative (huge as unsigned), and reads with them.
	int v = 1;
	check_eq("set_length_3", sys_setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, 3), -EINVAL);
	check_eq("set_length_negative", sys_setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, -1), -EINVAL);
	int len = -1;
	check_eq("get_length_negative", sys_getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len), -EINVAL);
	check_eq("congestion_length_0", sys_setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, "reno", 0),
		 -EINVAL);
	check_eq("congestion_unknown",
		 sys_setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, "no-such-cc", 10), -ENOENT);
	check_eq("congestion_reno", sys_setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, "reno", 4), 0);
	char name[16];
	__builtin_memset(name, 'x', sizeof name);
	len = 4;
	check_eq("congestion_read_4",
		 sys_getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, &len), 0);
	check("congestion_name_cut", len == 4 && bytes_equal(name, "renox", 5));
	(void)sys_close(fd);
	const long c = tcp_socket();
	check_eq("window_clamp_0_closed", set_int(c, IPPROTO_TCP, TCP_WINDOW_CLAMP, 0), 0);
	(void)sys_close(c);
}

void
info_record()
{
	u8 info[200];
	int len = sizeof info;
	const long l = listener(7140);
	check_eq("info_listener", sys_getsockopt(l, IPPROTO_TCP, TCP_INFO, info, &len), 0);
	check_eq("info_length_cut_to_120", len, 120);
	u32 word;
	check_eq("info_listener_state", info[0], long(TCP_LISTEN));
	__builtin_memcpy(&word, info + 24, 4);
	check_eq("info_listener_queue_length", word, 0);
	__builtin_memcpy(&word, info + 28, 4);
	check_eq("info_listener_queue_limit", word, 8);
	len = -1;
	check_eq("info_negative_length", sys_getsockopt(l, IPPROTO_TCP, TCP_INFO, info, &len),
		 -EINVAL);
	(void)sys_close(l);
	long c, s;
	if (!connected_pair(7141, &c, &s)) {
		check("pair_7141", false);
		return;
	}
	len = 8;
	__builtin_memset(info, 0xee, sizeof info);
	check_eq("info_short", sys_getsockopt(c, IPPROTO_TCP, TCP_INFO, info, &len), 0);
	check("info_short_copies_8", len == 8 && info[0] == TCP_ESTABLISHED && info[8] == 0xee);
	len = sizeof info;
	check_eq("info_established", sys_getsockopt(c, IPPROTO_TCP, TCP_INFO, info, &len), 0);
	check_eq("info_options_ts_sack_wscale", info[5] & 7, 7);
	__builtin_memcpy(&word, info + 16, 4);
	check("info_mss", word > 0 && word <= 65495);
	__builtin_memcpy(&word, info + 80, 4);
	check_eq("info_initial_cwnd", word, 10);
	(void)sys_close(c);
	(void)sys_close(s);
}

// The stream's byte at offset i: no period that a misplaced buffer of a power-of-two size
// could repeat unnoticed.
u8
stream_byte(u32 i)
{
	return u8(i * 131 + (i >> 16) * 7 + 11);
}

// Sends bytes from c to s in writes of 65536 while reading s, both without blocking:
// whether every byte came back in order (the first bad offset in *bad).
bool
bulk_stream(long c, long s, u32 bytes, u32 *bad)
{
	static u8 out[65536], in[8192];
	u32 sent = 0, got = 0;
	*bad = ~0u;
	int idle = 0;
	while (got < bytes && idle < 100) {
		bool moved = false;
		if (sent < bytes) {
			u32 n = bytes - sent < sizeof out ? bytes - sent : u32(sizeof out);
			for (u32 i = 0; i < n; i++)
				out[i] = stream_byte(sent + i);
			const long w = sys_sendto(c, out, n, MSG_DONTWAIT, nullptr, 0);
			if (w > 0) {
				sent += u32(w);
				moved = true;
			}
		}
		const long r = sys_recvfrom(s, in, sizeof in, MSG_DONTWAIT, nullptr, nullptr);
		if (r > 0) {
			for (long i = 0; i < r; i++)
				if (in[i] != stream_byte(got + u32(i)) && *bad == ~0u)
					*bad = got + u32(i);
			got += u32(r);
			moved = true;
		}
		if (moved) {
			idle = 0;
			continue;
		}
		pollfd p[2] = {{int(c), short(sent < bytes ? POLLOUT : 0), 0}, {int(s), short(POLLIN), 0}};
		if (sys_poll(p, 2, 100) <= 0)
			idle++;
	}
	return got == bytes && *bad == ~0u;
}

// lo's TSO on (buffers of many 1448-byte segments reach lo whole) and off (the core cuts
// them before lo): 4 MiB each time, every byte in its place.
void
bulk_over_lo_with_offloads()
{
	const long sk = tcp_socket();
	ethtool_value tso = {ETHTOOL_GTSO, 0};
	check_eq("lo_tso_read", ethtool_request(sk, "lo", &tso), 0);
	check("lo_tso_on_at_start", tso.data == 1);
	static constexpr struct {
		const char *name;
		u32 tso;
		u16 port;
	} rows[] = {{"bulk_with_lo_segmenting", 1, 7160}, {"bulk_with_software_segmentation", 0, 7161}};
	for (const auto &row : rows) {
		ethtool_value set = {ETHTOOL_STSO, row.tso};
		if (ethtool_request(sk, "lo", &set) < 0) {
			check(row.name, false);
			continue;
		}
		// Segments of an Ethernet's size: lo's own MTU would make each write one segment.
		const long l = listener(row.port);
		const long c = tcp_socket();
		(void)set_int(c, IPPROTO_TCP, TCP_MAXSEG, 1448);
		const long s = l >= 0 && connect_to(c, row.port) == 0 ? sys_accept(l, nullptr, nullptr)
									: -1;
		(void)sys_close(l);
		if (s < 0) {
			check(row.name, false);
			(void)sys_close(c);
			continue;
		}
		u32 bad;
		const bool whole = bulk_stream(c, s, 4u << 20, &bad);
		check(row.name, whole, bad == ~0u ? "short" : "bad byte");
		(void)sys_close(c);
		(void)sys_close(s);
	}
	ethtool_value restore = {ETHTOOL_STSO, 1};
	check_eq("lo_tso_restored", ethtool_request(sk, "lo", &restore), 0);
	(void)sys_close(sk);
}

// A writer whose send buffer is full: a poll for reading alone reports nothing of the write
// side, and a later poll for POLLOUT still sleeps until the reader drains the peer and the
// freed space wakes it.
void
poll_for_space_after_read_poll()
{
	long c = -1, s = -1;
	check("space_pair_connected", connected_pair(7121, &c, &s));
	(void)set_int(c, SOL_SOCKET, SO_SNDBUF, 4096);
	(void)set_int(s, SOL_SOCKET, SO_RCVBUF, 4096);
	(void)sys_fcntl(c, F_SETFL, sys_fcntl(c, F_GETFL) | O_NONBLOCK);
	static u8 chunk[1024];
	long sent = 0;
	for (int i = 0; i < 4096; i++) {
		const long put = sys_sendto(c, chunk, sizeof chunk, 0, nullptr, 0);
		if (put < 0)
			break;
		sent += put;
	}
	check("space_buffer_filled", sent > 0 && sys_sendto(c, chunk, 1, 0, nullptr, 0) == -EAGAIN);
	check_eq("space_read_poll_is_empty", long(poll_one(c, short(POLLIN), 0)), 0);
	check_eq("space_full_socket_not_writable", long(poll_one(c, short(POLLOUT), 0)), 0);
	const long child = fork_child();
	if (child == 0) {
		// The reader starts once the parent sleeps in its poll.
		sleep_ms(50);
		static u8 sink[4096];
		long got = 0;
		while (got < sent) {
			const long n = sys_recvfrom(s, sink, sizeof sink, 0, nullptr, nullptr);
			if (n <= 0)
				break;
			got += n;
		}
		sys_exit_group(got == sent ? 0 : 1);
	}
	const short woken = poll_one(c, short(POLLIN | POLLOUT), 5000);
	check_eq("space_poll_woken_writable", long(woken & (POLLIN | POLLOUT)), long(POLLOUT));
	check_eq("space_reader_took_all", wait_status(child), 0);
	(void)sys_close(c);
	(void)sys_close(s);
}

// What poll reports on an established connection as its directions close locally: data
// and room while both are open, then the end of reading (still established), then the
// hang-up once writing is shut too.
void
poll_through_local_shutdowns()
{
	long c = -1, s = -1;
	if (!connected_pair(7122, &c, &s)) {
		check("pair_7122", false);
		return;
	}
	const short all = short(POLLIN | POLLRDNORM | POLLRDHUP | POLLOUT | POLLWRNORM);
	check_eq("open_polls_writable", long(poll_one(s, all, 0)), long(POLLOUT | POLLWRNORM));
	check_eq("send_three", sys_sendto(c, "abc", 3, 0, nullptr, 0), 3);
	check_eq("data_polls_in_and_out", long(poll_one(s, all, 2000)),
		 long(POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM));
	check_eq("shutdown_read", sys_shutdown(s, SHUT_RD), 0);
	check_eq("read_shut_polls_rdhup", long(poll_one(s, all, 0)),
		 long(POLLIN | POLLRDNORM | POLLRDHUP | POLLOUT | POLLWRNORM));
	check_eq("shutdown_write_too", sys_shutdown(s, SHUT_WR), 0);
	check_eq("both_shut_polls_hup", long(poll_one(s, all, 0)),
		 long(POLLIN | POLLRDNORM | POLLRDHUP | POLLOUT | POLLWRNORM | POLLHUP));
	(void)sys_close(c);
	(void)sys_close(s);
}

// A socket filter that drops everything keeps an established connection's data from its
// reader; once the filter goes, the sender's retransmission arrives.
void
filter_holds_back_segments_until_detached()
{
	long c = -1, s = -1;
	if (!connected_pair(7123, &c, &s)) {
		check("pair_7123", false);
		return;
	}
	static const sock_filter drop_all[] = {{0x06, 0, 0, 0}};
	const sock_fprog_user prog = {1, 0, u32(uintptr_t(drop_all))};
	check_eq("attach_drop_all",
		 sys_setsockopt(s, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog), 0);
	check_eq("send_past_the_filter", sys_sendto(c, "xyz", 3, 0, nullptr, 0), 3);
	check_eq("filtered_data_not_readable", long(poll_one(s, short(POLLIN), 300)), 0);
	const int none = 0;
	check_eq("detach_filter", sys_setsockopt(s, SOL_SOCKET, SO_DETACH_FILTER, &none, sizeof none),
		 0);
	check("resent_data_readable", poll_one(s, short(POLLIN), 10000) & POLLIN);
	char got[4] = {};
	check_eq("resent_data_read", sys_recvfrom(s, got, 4, MSG_DONTWAIT, nullptr, nullptr), 3);
	check("resent_bytes", bytes_equal(got, "xyz", 3), got);
	(void)sys_close(c);
	(void)sys_close(s);
}

} // namespace

int
main()
{
	// Later programs find lo as this one found it.
	const loopback_up lo;
	check("lo_is_up", lo.up);

	option_table();
	calls_table();
	peek_waitall_and_queues();
	cork_and_more();
	urgent_data();
	resets_and_broken_pipes();
	info_record();
	bulk_over_lo_with_offloads();
	poll_for_space_after_read_poll();
	poll_through_local_shutdowns();
	filter_holds_back_segments_until_detached();
	return check_summary();
}
