// The board side of the TCP host-peer tests (tests/system/tcp/):
//
//   tcp_tool connect ADDR PORT BYTES [COUNT] [OPTION...]
//   tcp_tool listen PORT BYTES [COUNT] [OPTION...]
//   tcp_tool fastopen-listen PORT LIMIT [COUNT]
//   tcp_tool fastopen-send ADDR PORT TEXT [COUNT]
//
// Opens COUNT connections (default 1) to ADDR:PORT, or accepts COUNT on PORT, then runs them
// all at once from one poll loop: each sends BYTES of the stream pattern, shuts its send side
// and reads until the peer's FIN. For each it prints
//   "conn K sent N SHA256 received N SHA256"
// so that the host checks every byte both ways. Options: wsize=N (bytes per write, default
// 65536), nodelay, cork (set before the writes, cleared after), linger0 (SO_LINGER 0 at
// close), noshutdown (no shutdown after the writes: the connection stays open until the
// peer's FIN, and a close after it finds CLOSE-WAIT rather than TIME-WAIT), pause=MS
// (between writes), noread (close without reading: unread data), keepalive=IDLE,INTVL,CNT
// (SO_KEEPALIVE with those TCP_KEEP* values), patience=S (seconds without progress before
// giving up, default 30), deferaccept=S (TCP_DEFER_ACCEPT on the listener; each accepted
// connection then reports the bytes already waiting, "conn K unread N"), rcvbuf=N
// (SO_RCVBUF before the connection is made: a small fixed window), startinfo (after each
// connect, "startinfo K" and TCP_INFO's fields: what the connection starts from), info
// (after the streams, once the peer has acknowledged all each connection sent, the same
// fields as "info K" per connection), nocheck (neither the pattern nor the digests: the
// streams carry whatever the buffer holds, for measuring the transfer's own cost).
// An error is printed with the monotonic time since the connection was made:
// "error recv -145 after 102.21 s".
//
// fastopen-listen gives the listener TCP_FASTOPEN LIMIT, accepts COUNT connections and
// reads each at once without waiting: "conn K read N TEXT" (N -11: nothing yet). It closes
// them 2 s after the last. fastopen-send sends TEXT with sendto(MSG_FASTOPEN) without
// waiting on COUNT sockets in turn, "conn K sendto N", waits up to 10 s for each to connect
// ("conn K connected" or "conn K error E") and closes it.
#include <uapi/errno.h>
#include <uapi/net/in.h>
#include <uapi/fs/poll.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>
#include <uapi/net/tcp.h>
#include <uapi/time.h>
#include <usr/inet_address.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

// A running SHA-256 (FIPS 180-4), enough for the digests of whole streams.
struct sha256 {
	u32 h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
		    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
	u8 block[64];
	u32 fill = 0;
	u64 total = 0;

	static u32 rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

	void compress()
	{
		static constexpr u32 k[64] = {
			0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
			0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
			0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
			0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
			0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
			0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
			0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
			0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
		u32 w[64];
		for (int i = 0; i < 16; i++)
			w[i] = u32(block[4 * i]) << 24 | u32(block[4 * i + 1]) << 16 |
			       u32(block[4 * i + 2]) << 8 | block[4 * i + 3];
		for (int i = 16; i < 64; i++) {
			const u32 s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
			const u32 s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
			w[i] = w[i - 16] + s0 + w[i - 7] + s1;
		}
		u32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
		for (int i = 0; i < 64; i++) {
			const u32 t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
				       k[i] + w[i];
			const u32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
			hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
		}
		h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
	}

	void update(const u8 *p, long n)
	{
		total += u64(n);
		while (n > 0) {
			const long take = n < long(64 - fill) ? n : long(64 - fill);
			__builtin_memcpy(block + fill, p, size_t(take));
			fill += u32(take);
			p += take;
			n -= take;
			if (fill == 64) {
				compress();
				fill = 0;
			}
		}
	}

	// The digest as 64 hex digits into out (65 bytes).
	void finish(char *out)
	{
		// The bit count in two words: variable 64-bit shifts are the runtime's weak spot.
		const u32 bits_hi = u32(total >> 29), bits_lo = u32(total) << 3;
		const u8 one = 0x80, zero = 0;
		update(&one, 1);
		while (fill != 56)
			update(&zero, 1);
		u8 length[8];
		for (int i = 0; i < 4; i++) {
			length[i] = u8(bits_hi >> (24 - 8 * i));
			length[4 + i] = u8(bits_lo >> (24 - 8 * i));
		}
		update(length, 8);
		for (int i = 0; i < 32; i++) {
			const u8 byte = u8(h[i / 4] >> (24 - 8 * (i % 4)));
			out[2 * i] = "0123456789abcdef"[byte >> 4];
			out[2 * i + 1] = "0123456789abcdef"[byte & 15];
		}
		out[64] = 0;
	}
};

// Byte i of every stream; the host's peer makes the same.
inline u8
pattern(u64 i)
{
	return u8((i * 131) ^ (i >> 11));
}

constexpr int max_conns = 16;

struct options {
	long wsize = 65536;
	bool nodelay = false;
	bool cork = false;
	bool linger0 = false;
	bool noread = false;
	bool noshutdown = false;
	bool start_info = false;
	bool info = false;
	bool nocheck = false;
	long pause_ms = 0;
	long keepalive[3] = {0, 0, 0};	// idle, interval, count; idle 0: off
	long patience_s = 30;
	long defer_accept_s = 0;
	long rcvbuf = 0;
};

struct conn {
	int fd = -1;
	u64 to_send = 0;
	u64 sent = 0;
	u64 received = 0;
	long made_ms = 0;	// monotonic time the connection was made
	bool send_done = false;
	bool eof = false;
	sha256 out, in;
};

conn conns[max_conns];
u8 rbuf[65536];
u8 wbuf[65536];

void
set_int(int fd, int level, int name, int value)
{
	const long err = sys_setsockopt(fd, level, name, &value, sizeof(value));
	if (err < 0)
		print("error setsockopt %d %d: %ld\n", level, name, err);
}

// "error WHAT ERR after S.SS s": when the connection failed, counted from when it was made.
void
print_error(const conn *c, const char *what, long err)
{
	const long ms = monotonic_ms() - c->made_ms;
	print("error %s %ld after %ld.%02ld s\n", what, err, ms / 1000, ms % 1000 / 10);
}

long
get_tcp_info(int fd, tcp_info *i)
{
	u32 len = sizeof(*i);
	return sys_getsockopt(fd, IPPROTO_TCP, TCP_INFO, i, &len);
}

// Whether the peer has acknowledged all the connection sent, its FIN too once shut down.
bool
all_acknowledged(int fd)
{
	tcp_info i = {};
	return get_tcp_info(fd, &i) < 0 || (!i.unacked && i.state != TCP_FIN_WAIT1 &&
					    i.state != TCP_CLOSING && i.state != TCP_LAST_ACK);
}

// The last write leaves a send buffer still to go, and its losses resent after a reading
// would be missing from it; the patience bounds the wait.
void
wait_all_acknowledged(int fd, long patience_s)
{
	for (long ms = 0; ms < patience_s * 1000 && !all_acknowledged(fd); ms += 10)
		sleep_ms(10);
}

// TCP_INFO's congestion, recovery and RTT fields as one line headed "LABEL K".
void
print_tcp_info(const char *label, int k, int fd)
{
	tcp_info i = {};
	const long err = get_tcp_info(fd, &i);
	if (err < 0) {
		print("error getsockopt TCP_INFO %ld\n", err);
		return;
	}
	print("%s %d ca_state %u retransmits %u total_retrans %u lost %u sacked %u reordering %u "
	      "cwnd %u ssthresh %u rto_us %u rtt_us %u rttvar_us %u\n", label, k,
	      unsigned(i.ca_state), unsigned(i.retransmits), unsigned(i.total_retrans),
	      unsigned(i.lost), unsigned(i.sacked), unsigned(i.reordering), unsigned(i.snd_cwnd),
	      unsigned(i.snd_ssthresh), unsigned(i.rto_us), unsigned(i.rtt_us),
	      unsigned(i.rttvar_us));
}

void
prepare(conn *c, const options &o, u64 bytes)
{
	c->to_send = bytes;
	c->made_ms = monotonic_ms();
	if (o.nodelay)
		set_int(c->fd, IPPROTO_TCP, TCP_NODELAY, 1);
	if (o.cork)
		set_int(c->fd, IPPROTO_TCP, TCP_CORK, 1);
	if (o.keepalive[0]) {
		set_int(c->fd, IPPROTO_TCP, TCP_KEEPIDLE, int(o.keepalive[0]));
		set_int(c->fd, IPPROTO_TCP, TCP_KEEPINTVL, int(o.keepalive[1]));
		set_int(c->fd, IPPROTO_TCP, TCP_KEEPCNT, int(o.keepalive[2]));
		set_int(c->fd, SOL_SOCKET, SO_KEEPALIVE, 1);
	}
}

void
send_some(conn *c, const options &o)
{
	const u64 left = c->to_send - c->sent;
	const long n = long(left < u64(o.wsize) ? left : u64(o.wsize));
	for (long i = 0; i < n && !o.nocheck; i++)
		wbuf[i] = pattern(c->sent + u64(i));
	const long put = sys_sendto(c->fd, wbuf, n, MSG_DONTWAIT | MSG_NOSIGNAL, nullptr, 0);
	if (put == -EAGAIN)
		return;
	if (put < 0) {
		print_error(c, "send", put);
		c->send_done = true;
		c->eof = true;
		return;
	}
	if (!o.nocheck)
		c->out.update(wbuf, put);
	c->sent += u64(put);
	if (o.pause_ms)
		sleep_ms(o.pause_ms);
	if (c->sent == c->to_send) {
		if (o.cork)
			set_int(c->fd, IPPROTO_TCP, TCP_CORK, 0);
		if (!o.noread && !o.noshutdown)
			(void)sys_shutdown(c->fd, SHUT_WR);
		c->send_done = true;
	}
}

void
receive_some(conn *c, const options &o)
{
	const long got = sys_recvfrom(c->fd, rbuf, sizeof rbuf, MSG_DONTWAIT, nullptr, nullptr);
	if (got == -EAGAIN)
		return;
	if (got <= 0) {
		if (got < 0)
			print_error(c, "recv", got);
		c->eof = true;
		return;
	}
	if (!o.nocheck)
		c->in.update(rbuf, got);
	c->received += u64(got);
}

// Runs every connection to its end; the patience without progress fails.
int
run(int count, const options &o)
{
	for (;;) {
		pollfd p[max_conns];
		int open = 0;
		for (int k = 0; k < count; k++) {
			conn *c = &conns[k];
			short want = 0;
			if (!c->send_done)
				want |= short(POLLOUT);
			if (!c->eof && (!o.noread || !c->send_done))
				want |= short(POLLIN);
			if (o.noread && c->send_done)
				want = 0;
			p[k] = {want ? c->fd : -1, want, 0};
			open += want != 0;
		}
		if (!open)
			break;
		const long ready = sys_poll(p, count, int(o.patience_s * 1000));
		if (ready <= 0) {
			print("error poll %ld\n", ready);
			return 1;
		}
		for (int k = 0; k < count; k++) {
			if (p[k].revents & (POLLIN | POLLHUP | POLLERR))
				receive_some(&conns[k], o);
			if (p[k].revents & POLLOUT && !conns[k].send_done)
				send_some(&conns[k], o);
		}
	}
	for (int k = 0; k < count; k++) {
		conn *c = &conns[k];
		char out[65], in[65];
		c->out.finish(out);
		c->in.finish(in);
		print("conn %d sent %lu %s received %lu %s\n", k, (unsigned long)c->sent, out,
		      (unsigned long)c->received, in);
		if (o.info) {
			wait_all_acknowledged(c->fd, o.patience_s);
			print_tcp_info("info", k, c->fd);
		}
		if (o.linger0) {
			const linger l = {1, 0};
			(void)sys_setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
		}
		(void)sys_close(c->fd);
	}
	return 0;
}

// "IDLE,INTVL,CNT", each at least 1; 0 when it parses.
int
parse_keepalive(const char *text, long *values)
{
	for (int i = 0; i < 3; i++) {
		values[i] = text_decimal(text);
		while (*text >= '0' && *text <= '9')
			text++;
		if (values[i] < 1 || *text != (i < 2 ? ',' : 0))
			return -1;
		text++;
	}
	return 0;
}

// The options that are a word, and those that are a prefix and a number.
constexpr struct {
	const char *word;
	bool options::*flag;
} flag_options[] = {
	{"nodelay", &options::nodelay},	  {"cork", &options::cork},
	{"linger0", &options::linger0},	  {"noread", &options::noread},
	{"noshutdown", &options::noshutdown}, {"startinfo", &options::start_info},
	{"info", &options::info},	  {"nocheck", &options::nocheck},
};

constexpr struct {
	const char *prefix;
	long options::*value;
} number_options[] = {
	{"wsize=", &options::wsize},		{"pause=", &options::pause_ms},
	{"patience=", &options::patience_s},	{"deferaccept=", &options::defer_accept_s},
	{"rcvbuf=", &options::rcvbuf},
};

// Whether a is one of the tables' options; it is then stored in o.
bool
parse_table_option(const char *a, options *o)
{
	for (const auto &f : flag_options)
		if (text_equal(a, f.word)) {
			o->*f.flag = true;
			return true;
		}
	for (const auto &n : number_options)
		if (starts_with(a, n.prefix)) {
			o->*n.value = text_decimal(a + text_length(n.prefix));
			return true;
		}
	return false;
}

int
parse_options(int argc, char **argv, int first, options *o)
{
	for (int i = first; i < argc; i++) {
		const char *a = argv[i];
		if (parse_table_option(a, o))
			continue;
		if (!starts_with(a, "keepalive=") || parse_keepalive(a + 10, o->keepalive))
			return -1;
	}
	if (o->patience_s < 1 || o->patience_s > 100000)
		return -1;
	if (o->wsize < 1 || o->wsize > long(sizeof wbuf))
		return -1;
	return 0;
}

long
count_argument(int argc, char **argv, int at, int *next)
{
	if (at < argc && argv[at][0] >= '0' && argv[at][0] <= '9') {
		*next = at + 1;
		return text_decimal(argv[at]);
	}
	*next = at;
	return 1;
}

int
connect_all(u32 addr, long port, u64 bytes, int count, const options &o)
{
	const sockaddr_in to = inet_address(addr, port);
	for (int k = 0; k < count; k++) {
		conns[k].fd = int(sys_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
		if (o.rcvbuf)
			set_int(conns[k].fd, SOL_SOCKET, SO_RCVBUF, int(o.rcvbuf));
		const long err = sys_connect(conns[k].fd, &to, sizeof(to));
		if (err < 0) {
			print("error connect %ld\n", err);
			return 1;
		}
		if (o.start_info)
			print_tcp_info("startinfo", k, conns[k].fd);
		prepare(&conns[k], o, bytes);
	}
	print("connected %d\n", count);
	print_flush();
	return run(count, o);
}

// A listener on port (with a Fast Open queue of fastopen_limit when that is not negative, and
// the listener options of o): its descriptor, or -1 after saying why.
int
listen_on(long port, int fastopen_limit, const options &o)
{
	const int ls = int(sys_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
	const sockaddr_in any = inet_address(0, port);
	set_int(ls, SOL_SOCKET, SO_REUSEADDR, 1);
	if (o.defer_accept_s)
		set_int(ls, IPPROTO_TCP, TCP_DEFER_ACCEPT, int(o.defer_accept_s));
	if (o.rcvbuf)
		set_int(ls, SOL_SOCKET, SO_RCVBUF, int(o.rcvbuf));
	if (fastopen_limit >= 0)
		set_int(ls, IPPROTO_TCP, TCP_FASTOPEN, fastopen_limit);
	if (sys_bind(ls, &any, sizeof(any)) < 0 || sys_listen(ls, 16) < 0) {
		print("error listen\n");
		return -1;
	}
	print("listening\n");
	print_flush();
	return ls;
}

// The next connection within the patience: its descriptor, or -1 after saying why.
int
accept_next(int ls, long patience_s)
{
	pollfd p = {ls, short(POLLIN), 0};
	if (sys_poll(&p, 1, int(patience_s * 1000)) <= 0) {
		print("error accept timed out\n");
		return -1;
	}
	const int fd = int(sys_accept(ls, nullptr, nullptr));
	if (fd < 0)
		print("error accept %d\n", fd);
	return fd < 0 ? -1 : fd;
}

int
accept_all(long port, u64 bytes, int count, const options &o)
{
	const int ls = listen_on(port, -1, o);
	if (ls < 0)
		return 1;
	for (int k = 0; k < count; k++) {
		conns[k].fd = accept_next(ls, o.patience_s);
		if (conns[k].fd < 0)
			return 1;
		if (o.defer_accept_s) {
			int unread = -1;
			(void)sys_ioctl(conns[k].fd, SIOCINQ, &unread);
			print("conn %d unread %d\n", k, unread);
		}
		prepare(&conns[k], o, bytes);
	}
	(void)sys_close(ls);
	print("accepted %d\n", count);
	print_flush();
	return run(count, o);
}

int
fastopen_listen(long port, int limit, int count)
{
	const options o;
	const int ls = listen_on(port, limit, o);
	if (ls < 0)
		return 1;
	for (int k = 0; k < count; k++) {
		conns[k].fd = accept_next(ls, o.patience_s);
		if (conns[k].fd < 0)
			return 1;
		const long got = sys_recvfrom(conns[k].fd, rbuf, sizeof rbuf - 1, MSG_DONTWAIT, nullptr,
					      nullptr);
		rbuf[got > 0 ? got : 0] = 0;
		print("conn %d read %ld %s\n", k, got, reinterpret_cast<char *>(rbuf));
		print_flush();
	}
	sleep_ms(2000);
	for (int k = 0; k < count; k++)
		(void)sys_close(conns[k].fd);
	(void)sys_close(ls);
	return 0;
}

int
fastopen_send(u32 addr, long port, const char *text, int count)
{
	const sockaddr_in to = inet_address(addr, port);
	long len = 0;
	while (text[len])
		len++;
	for (int k = 0; k < count; k++) {
		const int fd = int(sys_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
		const long put = sys_sendto(fd, text, len, MSG_FASTOPEN | MSG_DONTWAIT, &to, sizeof(to));
		print("conn %d sendto %ld\n", k, put);
		pollfd p = {fd, short(POLLOUT), 0};
		if (sys_poll(&p, 1, 10000) == 1 && !(p.revents & (POLLERR | POLLHUP)))
			print("conn %d connected\n", k);
		else
			print("conn %d error %d\n", k, p.revents);
		print_flush();
		(void)sys_close(fd);
	}
	return 0;
}

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	int status = 2, next;
	options o;
	u32 addr;
	if (argc >= 5 && text_equal(argv[1], "connect") && parse_inet_address(argv[2], &addr)) {
		const long count = count_argument(argc, argv, 5, &next);
		if (count >= 1 && count <= max_conns && !parse_options(argc, argv, next, &o))
			status = connect_all(addr, text_decimal(argv[3]), u64(text_decimal(argv[4])),
					     int(count), o);
	} else if (argc >= 4 && text_equal(argv[1], "listen")) {
		const long count = count_argument(argc, argv, 4, &next);
		if (count >= 1 && count <= max_conns && !parse_options(argc, argv, next, &o))
			status = accept_all(text_decimal(argv[2]), u64(text_decimal(argv[3])),
					    int(count), o);
	} else if (argc >= 4 && text_equal(argv[1], "fastopen-listen")) {
		const long count = count_argument(argc, argv, 4, &next);
		if (count >= 1 && count <= max_conns)
			status = fastopen_listen(text_decimal(argv[2]), int(text_decimal(argv[3])),
						 int(count));
	} else if (argc >= 5 && text_equal(argv[1], "fastopen-send") &&
		   parse_inet_address(argv[2], &addr)) {
		const long count = count_argument(argc, argv, 5, &next);
		if (count >= 1)
			status = fastopen_send(addr, text_decimal(argv[3]), argv[4], int(count));
	}
	if (status == 2)
		print("usage: tcp_tool connect ADDR PORT BYTES [COUNT] [OPTION...] | "
		      "listen PORT BYTES [COUNT] [OPTION...] | fastopen-listen PORT LIMIT [COUNT] | "
		      "fastopen-send ADDR PORT TEXT [COUNT]\n");
	print_flush();
	return status;
}
