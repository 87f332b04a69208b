// The GDB remote stub (see gdb_stub.h).
//
// Layers: the socket and the packet framing ($payload#checksum, acknowledgements until gdb
// asks for no-ack mode, the bare 0x03 byte that interrupts), then the command handlers,
// which answer through the processor's debugger interface (registers, debug_read/write,
// breakpoint_add/remove) and tell the machine's run loop how to go on.
#include "gdb_stub.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../boot/format.h"

namespace board {

namespace {

constexpr size_t packet_size = 0x4000;	// what we accept; memory replies stay below it
constexpr uint8_t interrupt_byte = 0x03;

// Both letter cases are accepted. The -1 for other characters is what ends a number in parse_hex
// and makes unhex_bytes refuse its input.
int
hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// Parses a hexadecimal number at s[pos], advancing pos; false if there is none.
bool
parse_hex(const std::string &s, size_t &pos, uint64_t &v)
{
	// At most 16 digits are taken, so the value always fits in 64 bits. A 17th digit stays at pos,
	// where a caller that expects ',' or ':' refuses it.
	size_t start = pos;
	v = 0;
	while (pos < s.size() && hex_digit(s[pos]) >= 0 && pos - start < 16)
		v = v << 4 | uint64_t(hex_digit(s[pos++]));
	return pos > start;
}

std::string
hex_bytes(const uint8_t *p, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	s.reserve(n * 2);
	for (size_t i = 0; i < n; i++) {
		s += digits[p[i] >> 4];
		s += digits[p[i] & 15];
	}
	return s;
}

// Decodes exactly n bytes (2n digits) starting at pos and ignores what follows them. The caller
// must keep pos <= s.size(), because the subtraction below is unsigned. When a bad digit makes it
// return false, out has already been resized and partly filled.
bool
unhex_bytes(const std::string &s, size_t pos, size_t n, std::vector<uint8_t> &out)
{
	if (s.size() - pos < n * 2)
		return false;
	out.resize(n);
	for (size_t i = 0; i < n; i++) {
		int hi = hex_digit(s[pos + 2 * i]), lo = hex_digit(s[pos + 2 * i + 1]);
		if (hi < 0 || lo < 0)
			return false;
		out[i] = uint8_t(hi << 4 | lo);
	}
	return true;
}

// A register value in target (little-endian) byte order.
std::string
hex_reg(uint32_t v)
{
	// Least significant byte first, whatever the host's own order: 0x80001234 becomes "34120080".
	// unhex_reg is the exact inverse.
	uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
	return hex_bytes(b, 4);
}

bool
unhex_reg(const std::string &s, size_t pos, uint32_t &v)
{
	std::vector<uint8_t> b;
	if (!unhex_bytes(s, pos, 4, b))
		return false;
	v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
	return true;
}

// A string shorter than the prefix compares unequal, so short packets need no length check before
// this call.
bool
starts_with(const std::string &s, const char *prefix)
{
	return s.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

gdb_stub::gdb_stub() = default;

// Either descriptor may already be -1: accept_client gives up the listener once gdb is connected,
// and fill and exited reset fd when they close it.
gdb_stub::~gdb_stub()
{
	if (fd >= 0)
		close(fd);
	if (listen_fd >= 0)
		close(listen_fd);
}

// The regnum values are the contract with the rest of the stub: they are the numbers in p and P
// packets and the order of the values in g and G. Changing a reg_ constant therefore moves the
// register everywhere, but a register added here also needs a case in read_register and
// write_register, and reg_count must cover it.
std::string
gdb_stub::target_xml()
{
	std::string x = "<?xml version=\"1.0\"?>\n"
			"<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
			"<target version=\"1.0\">\n"
			"<architecture>mips</architecture>\n"
			"<feature name=\"org.gnu.gdb.mips.cpu\">\n";
	for (unsigned i = 0; i < 32; i++)
		x += strformat("<reg name=\"r%u\" bitsize=\"32\" regnum=\"%u\"/>\n", i, i);
	x += strformat("<reg name=\"lo\" bitsize=\"32\" regnum=\"%u\"/>\n"
		       "<reg name=\"hi\" bitsize=\"32\" regnum=\"%u\"/>\n"
		       "<reg name=\"pc\" bitsize=\"32\" regnum=\"%u\" type=\"code_ptr\"/>\n"
		       "</feature>\n",
		       reg_lo, reg_hi, reg_pc);
	x += strformat("<feature name=\"org.gnu.gdb.mips.cp0\">\n"
		       "<reg name=\"status\" bitsize=\"32\" regnum=\"%u\"/>\n"
		       "<reg name=\"badvaddr\" bitsize=\"32\" regnum=\"%u\"/>\n"
		       "<reg name=\"cause\" bitsize=\"32\" regnum=\"%u\"/>\n"
		       "</feature>\n",
		       reg_status, reg_badvaddr, reg_cause);
	// gdb's MIPS support refuses a description without the FPU feature; the registers
	// are reported unavailable.
	x += "<feature name=\"org.gnu.gdb.mips.fpu\">\n";
	// The FPU registers take the numbers 38 to 69, followed by fcsr at 70 and fir at 71, which
	// leaves 72 for epc.
	for (unsigned i = 0; i < 32; i++)
		x += strformat("<reg name=\"f%u\" bitsize=\"32\" type=\"ieee_single\" "
			       "regnum=\"%u\"/>\n", i, reg_f0 + i);
	x += strformat("<reg name=\"fcsr\" bitsize=\"32\" group=\"float\" regnum=\"%u\"/>\n"
		       "<reg name=\"fir\" bitsize=\"32\" group=\"float\" regnum=\"%u\"/>\n"
		       "</feature>\n",
		       reg_fcsr, reg_fir);
	x += strformat("<feature name=\"org.vemlo.mips.cp0.extra\">\n"
		       "<reg name=\"epc\" bitsize=\"32\" regnum=\"%u\" group=\"system\" "
		       "type=\"code_ptr\"/>\n"
		       "</feature>\n"
		       "</target>\n",
		       reg_epc);
	return x;
}

uint8_t
gdb_stub::checksum(const std::string &payload)
{
	// The sum is modulo 256 over the payload alone, without '$' and '#'. For "OK" it is 0x4f +
	// 0x4b = 0x9a, so the frame is "$OK#9a".
	uint8_t sum = 0;
	for (unsigned char c : payload)
		sum = uint8_t(sum + c);
	return sum;
}

std::string
gdb_stub::frame(const std::string &payload)
{
	return "$" + payload + strformat("#%02x", checksum(payload));
}

// On failure listen_fd may stay open; the destructor closes it.
bool
gdb_stub::listen_on(uint16_t port, std::string &error)
{
	listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (listen_fd < 0) {
		error = strformat("gdb: cannot create a socket: %s", std::strerror(errno));
		return false;
	}
	int one = 1;
	// Lets a new run bind the same port while connections of an earlier run are still in
	// TIME_WAIT.
	setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
	struct sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (bind(listen_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
	    listen(listen_fd, 1) != 0) {
		error = strformat("gdb: cannot listen on 127.0.0.1:%u: %s", port,
				  std::strerror(errno));
		return false;
	}
	// With port 0 the kernel picks the port at bind, so the real number has to be read back for
	// port() to report it.
	socklen_t len = sizeof a;
	getsockname(listen_fd, reinterpret_cast<sockaddr *>(&a), &len);
	bound_port = ntohs(a.sin_port);
	return true;
}

bool
gdb_stub::accept_client(std::string &error)
{
	for (;;) {
		fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
		if (fd >= 0)
			break;
		if (errno != EINTR) {
			error = strformat("gdb: accept failed: %s", std::strerror(errno));
			return false;
		}
	}
	// The protocol is a series of small requests and replies; without TCP_NODELAY a short packet
	// could be held back while earlier data is unacknowledged.
	int one = 1;
	setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
	// One gdb is served per run, so the listener goes away and later connection attempts are
	// refused.
	close(listen_fd);
	listen_fd = -1;
	return true;
}

// Reads what the socket has, waiting up to timeout_ms (-1: forever). false on a timeout or
// when the connection is gone (then lost is set).
bool
gdb_stub::fill(int timeout_ms)
{
	if (fd < 0) {
		lost = true;
		return false;
	}
	struct pollfd p = {fd, POLLIN, 0};
	int r;
	do
		r = poll(&p, 1, timeout_ms);
	while (r < 0 && errno == EINTR);
	if (r == 0)
		return false;
	char buf[4096];
	ssize_t n = recv(fd, buf, sizeof buf, 0);
	// A result of 0 means that gdb closed the connection. Setting fd to -1 here makes later calls
	// of send_packet do nothing, and lost is what stopped and interrupt_requested look at.
	if (n <= 0) {
		if (n < 0 && (errno == EINTR || errno == EAGAIN))
			return false;
		lost = true;
		close(fd);
		fd = -1;
		return false;
	}
	in.append(buf, size_t(n));
	return true;
}

gdb_stub::got
gdb_stub::next_packet(std::string &packet, int timeout_ms)
{
	for (;;) {
		// Drop acknowledgements and noise before a packet.
		size_t i = 0;
		// After this the buffer is empty or starts with '$' or the interrupt byte. A '+' or '-'
		// from gdb is dropped here, which is how acknowledgements are ignored.
		while (i < in.size() && in[i] != '$' && uint8_t(in[i]) != interrupt_byte)
			i++;
		in.erase(0, i);
		if (!in.empty() && uint8_t(in[0]) == interrupt_byte) {
			in.erase(0, 1);
			return got::interrupt;
		}
		// A packet is complete once both checksum digits after '#' are in. For "$OK#9a" hash is 3,
		// so 6 bytes are needed; with fewer, the loop reads more and looks again. Whatever follows
		// the packet stays in the buffer for the next call.
		size_t hash = in.find('#');
		if (!in.empty() && hash != std::string::npos && in.size() >= hash + 3) {
			std::string payload = in.substr(1, hash - 1);
			int hi = hex_digit(in[hash + 1]), lo = hex_digit(in[hash + 2]);
			in.erase(0, hash + 3);
			bool good = hi >= 0 && lo >= 0 && uint8_t(hi << 4 | lo) == checksum(payload);
			// MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
			// SIGPIPE that would end the board.
			if (!no_ack)
				send(fd, good ? "+" : "-", 1, MSG_NOSIGNAL);
			if (!good)
				continue;
			packet = payload;
			return got::packet;
		}
		if (in.size() > 2 * packet_size + 16)
			in.clear();	// a runaway packet: drop it, gdb will retry
		if (!fill(timeout_ms))
			return got::closed;
	}
}

void
gdb_stub::send_packet(const std::string &payload)
{
	if (fd < 0)
		return;
	std::string f = frame(payload);
	const char *p = f.data();
	size_t n = f.size();
	// send may take only part of the frame, so the rest is sent in further rounds until nothing is
	// left.
	while (n) {
		ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
		if (w < 0) {
			if (errno == EINTR)
				continue;
			lost = true;
			return;
		}
		p += w;
		n -= size_t(w);
	}
	// Acknowledgements are not waited for: TCP does not lose packets, and a '-' from gdb
	// (which it never sends over TCP in practice) would only make it resend its request.
}

// Each register comes back as exactly 8 characters, the unavailable ones as eight 'x'. The g reply
// is a plain concatenation, so a different width would shift all registers after it.
std::string
gdb_stub::read_register(machine &m, unsigned n)
{
	cpu &c = m.core;
	if (n < 32)
		return hex_reg(c.gpr(n));
	switch (n) {
	case reg_status:
		return hex_reg(c.cp0_read(cp0::status));
	case reg_lo:
		return hex_reg(c.lo());
	case reg_hi:
		return hex_reg(c.hi());
	case reg_badvaddr:
		return hex_reg(c.cp0_read(cp0::badvaddr));
	case reg_cause:
		return hex_reg(c.cp0_read(cp0::cause));
	case reg_pc:
		return hex_reg(c.pc());
	case reg_epc:
		return hex_reg(c.cp0_read(cp0::epc));
	default:
		return "xxxxxxxx";	// FPU registers: this core has none
	}
}

void
gdb_stub::write_register(machine &m, unsigned n, uint32_t v)
{
	cpu &c = m.core;
	if (n < 32) {
		c.set_gpr(n, v);
		return;
	}
	switch (n) {
	case reg_status:
		c.cp0_write(cp0::status, 0, v);
		break;
	case reg_lo:
		c.set_lo(v);
		break;
	case reg_hi:
		c.set_hi(v);
		break;
	case reg_badvaddr:
		c.cp0_write(cp0::badvaddr, 0, v);
		break;
	case reg_cause:
		c.cp0_write(cp0::cause, 0, v);
		break;
	case reg_pc:
		c.set_pc(v);
		break;
	case reg_epc:
		c.cp0_write(cp0::epc, 0, v);
		break;
	default:
		break;	// FPU registers: ignored
	}
}

// "addr,length": the bytes as hex, or E01 when any byte is unmapped.
std::string
gdb_stub::read_memory(machine &m, const std::string &args)
{
	size_t pos = 0;
	uint64_t addr, len;
	if (!parse_hex(args, pos, addr) || pos >= args.size() || args[pos++] != ',' ||
	    !parse_hex(args, pos, len))
		return "E01";
	// Each byte takes two hex digits, so the cap of 0x2000 - 16 = 8176 bytes gives at most 16352
	// digits and keeps the framed reply below packet_size. A longer request gets a short reply.
	len = std::min<uint64_t>(len, packet_size / 2 - 16);
	std::vector<uint8_t> buf(len);
	if (len && !m.core.debug_read(uint32_t(addr), buf.data(), uint32_t(len))) {
		// Give back the readable prefix, as gdb accepts a short read.
		uint64_t got = 0;
		// The block read failed as a whole, so the bytes are tried one at a time until the first
		// that cannot be read. A request that starts 4 bytes before an unmapped page returns 4
		// bytes; if even the first byte fails, the answer is E14.
		while (got < len && m.core.debug_read(uint32_t(addr + got), &buf[got], 1))
			got++;
		if (got == 0)
			return "E14";
		buf.resize(got);
	}
	return hex_bytes(buf.data(), buf.size());
}

// "addr,length:hex bytes".
std::string
gdb_stub::write_memory(machine &m, const std::string &args)
{
	size_t pos = 0;
	uint64_t addr, len;
	if (!parse_hex(args, pos, addr) || pos >= args.size() || args[pos++] != ',' ||
	    !parse_hex(args, pos, len) || pos >= args.size() || args[pos++] != ':')
		return "E01";
	std::vector<uint8_t> bytes;
	// The length is checked first, so a huge value can neither overflow the n * 2 in unhex_bytes
	// nor cause a huge allocation. E01 stands for a malformed request, E14 for a write that the
	// processor refused.
	if (len > packet_size || !unhex_bytes(args, pos, len, bytes))
		return "E01";
	if (len && !m.core.debug_write(uint32_t(addr), bytes.data(), uint32_t(len)))
		return "E14";
	return "OK";
}

// Called whenever gdb lets go of the board (detach, kill, lost connection), because a breakpoint
// left in the processor would stop a program that nobody is debugging.
void
gdb_stub::clear_breakpoints(machine &m)
{
	for (uint32_t a : breakpoints)
		m.core.breakpoint_remove(a);
	breakpoints.clear();
}

// Handles one packet. Sets resume (and act) for commands that let the program go on; the
// reply for those is the next stop reply.
std::string
gdb_stub::handle(machine &m, const std::string &p, action &act, bool &resume)
{
	resume = false;
	if (p.empty())
		return "";
	// The stop reply carries the pc so that gdb need not ask for it. With signal 5 and pc
	// 0xbfc00000 it reads "T05thread:1;25:0000c0bf;", where 25 is register 37 in hex.
	std::string stop = strformat("T%02xthread:1;%02x:%s;", last_signal, reg_pc,
				     read_register(m, reg_pc).c_str());
	size_t pos = 1;
	uint64_t v;
	switch (p[0]) {
	case '?':
		return stop;
	case 'g': {
		std::string r;
		for (unsigned n = 0; n < reg_count; n++)
			r += read_register(m, n);
		return r;
	}
	case 'G':
		for (unsigned n = 0; n < reg_count; n++) {
			uint32_t val;
			// Register n starts at 1 + 8n, after the 'G'; the pc (37) is at 297. A packet that
			// ends early leaves the remaining registers unchanged, and a value starting with 'x'
			// is skipped, since that is how the g reply marks unavailable ones.
			size_t at = 1 + 8 * size_t(n);
			if (at + 8 > p.size())
				break;
			if (p[at] == 'x')
				continue;
			if (!unhex_reg(p, at, val))
				return "E01";
			write_register(m, n, val);
		}
		return "OK";
	case 'p':
		// parse_hex sets v to 0 when it finds no digits, so a missing number gives E01 and only a
		// number of 73 or more gives E45.
		if (!parse_hex(p, pos, v) || v >= reg_count)
			return v >= reg_count ? "E45" : "E01";
		return read_register(m, unsigned(v));
	case 'P': {
		uint32_t val;
		if (!parse_hex(p, pos, v) || pos >= p.size() || p[pos++] != '=' ||
		    !unhex_reg(p, pos, val))
			return "E01";
		if (v >= reg_count)
			return "E45";
		write_register(m, unsigned(v), val);
		return "OK";
	}
	case 'm':
		return read_memory(m, p.substr(1));
	case 'M':
		return write_memory(m, p.substr(1));
	case 'Z':
	case 'z': {
		// An empty reply is the protocol's way to say that a request is not supported.
		if (p.size() < 2 || p[1] != '0')
			return "";	// only software breakpoints
		pos = 2;
		if (pos >= p.size() || p[pos++] != ',' || !parse_hex(p, pos, v))
			return "E01";
		uint32_t addr = uint32_t(v);
		if (p[0] == 'Z') {
			// gdb may repeat a Z0 or z0 packet, so the set decides whether the processor is told:
			// an address is added once and removed once however often the request comes.
			if (breakpoints.insert(addr).second)
				m.core.breakpoint_add(addr);
		} else if (breakpoints.erase(addr)) {
			m.core.breakpoint_remove(addr);
		}
		return "OK";
	}
	case 'c':
	case 's':
	case 'C':
	case 'S': {
		// c [addr], s [addr], C sig[;addr], S sig[;addr]: the signal is ignored.
		std::string rest = p.substr(1);
		// Cuts off the signal so that only the address is left: "C05;80001000" gives "80001000".
		// Without a ';' rest becomes empty and execution goes on from the current pc.
		if (p[0] == 'C' || p[0] == 'S') {
			size_t semi = rest.find(';');
			rest = semi == std::string::npos ? "" : rest.substr(semi + 1);
		}
		size_t at = 0;
		if (!rest.empty() && parse_hex(rest, at, v))
			m.core.set_pc(uint32_t(v));
		act = (p[0] == 's' || p[0] == 'S') ? action::step : action::resume;
		resume = true;
		return "";
	}
	// The breakpoints go before the run loop gets the action. stopped sends this OK at once, since
	// no stop reply will follow a detach.
	case 'D':
		clear_breakpoints(m);
		act = action::detach;
		resume = true;
		return "OK";
	case 'k':
		clear_breakpoints(m);
		act = action::kill;
		resume = true;
		return "";
	case 'H':
	case 'T':
		return "OK";
	case 'v':
		// gdb uses vCont only if this answer lists the actions, and it expects the signal forms C
		// and S along with c and s.
		if (p == "vCont?")
			return "vCont;c;C;s;S";
		if (starts_with(p, "vCont;")) {
			// One thread: the first action applies to it.
			char a = p.size() > 6 ? p[6] : 'c';
			// The prefix "vCont;" is 6 characters long, so "vCont;s:1;c" has its first action,
			// 's', at index 6 and takes a single step.
			if (a != 'c' && a != 'C' && a != 's' && a != 'S')
				return "E01";
			act = (a == 's' || a == 'S') ? action::step : action::resume;
			resume = true;
			return "";
		}
		if (starts_with(p, "vKill")) {
			clear_breakpoints(m);
			act = action::kill;
			resume = true;
			return "OK";
		}
		return "";
	case 'q':
		if (starts_with(p, "qSupported"))
			return strformat("PacketSize=%zx;qXfer:features:read+;QStartNoAckMode+",
					 packet_size);
		if (starts_with(p, "qXfer:features:read:")) {
			std::string rest = p.substr(std::strlen("qXfer:features:read:"));
			size_t colon = rest.find(':');
			if (colon == std::string::npos)
				return "E01";
			if (rest.substr(0, colon) != "target.xml")
				return "E00";
			size_t at = colon + 1;
			uint64_t off, len;
			if (!parse_hex(rest, at, off) || at >= rest.size() || rest[at++] != ',' ||
			    !parse_hex(rest, at, len))
				return "E01";
			std::string xml = target_xml();
			// gdb fetches the description in pieces by offset. A reply starting with 'm' says that
			// more follows, 'l' that this is the last piece; an offset at or past the end gets a
			// bare 'l'.
			if (off >= xml.size())
				return "l";
			std::string chunk = xml.substr(off, std::min<uint64_t>(len, packet_size - 16));
			return (off + chunk.size() >= xml.size() ? "l" : "m") + chunk;
		}
		if (p == "qAttached" || starts_with(p, "qAttached:"))
			return "1";
		if (p == "qC")
			return "QC1";
		if (p == "qfThreadInfo")
			return "m1";
		if (p == "qsThreadInfo")
			return "l";
		if (starts_with(p, "qSymbol"))
			return "OK";
		if (starts_with(p, "qThreadExtraInfo"))
			return hex_bytes(reinterpret_cast<const uint8_t *>("cpu0"), 4);
		return "";
	case 'Q':
		if (p == "QStartNoAckMode") {
			// The request was already acknowledged with '+' in next_packet. The OK goes out here,
			// and from the next packet on next_packet sends no acknowledgements.
			send_packet("OK");
			no_ack = true;
			// A single NUL byte tells stopped to send nothing. An empty string would not do, as
			// that is itself a reply, meaning "not supported".
			return std::string("\0", 1);	// already answered
		}
		return "";
	default:
		return "";
	}
}

// Runs the dialogue with gdb while the program stands still, and returns when a command lets it go
// on or the connection ends. The signal is kept so that a later '?' can repeat the stop reason.
debugger::action
gdb_stub::stopped(machine &m, int signal)
{
	last_signal = signal;
	if (lost) {
		clear_breakpoints(m);
		return action::detach;
	}
	// A stop reply answers an earlier continue or step. At the first stop gdb has sent none yet,
	// so nothing is sent and gdb asks with '?' itself.
	if (started) {
		std::string stop = strformat("T%02xthread:1;%02x:%s;", signal, reg_pc,
					     read_register(m, reg_pc).c_str());
		send_packet(stop);
	}
	started = true;
	for (;;) {
		std::string packet;
		got g = next_packet(packet, -1);
		if (g == got::closed) {
			clear_breakpoints(m);
			return action::detach;
		}
		if (g == got::interrupt)
			continue;	// already stopped
		action act = action::resume;
		bool resume = false;
		std::string reply = handle(m, packet, act, resume);
		if (reply.size() == 1 && reply[0] == '\0')
			continue;
		// For continue and step the reply is the stop packet of the next call, so nothing is sent
		// now.
		if (!resume || act == action::detach)
			send_packet(reply);
		if (resume)
			return act;
	}
}

// Looks for the interrupt byte among what gdb sent while the program ran.
bool
gdb_stub::interrupt_requested()
{
	// A timeout of 0 never blocks; the loop ends when the socket has nothing more or the
	// connection is gone.
	if (fd >= 0)
		while (fill(0)) {
		}
	size_t i = in.find(char(interrupt_byte));
	if (i != std::string::npos) {
		in.erase(i, 1);
		return true;
	}
	// A lost connection counts as an interrupt too: the stopped call that follows finds lost set,
	// removes the breakpoints and returns detach.
	return lost;
}

bool
gdb_stub::wait_interrupt(int timeout_ms)
{
	// Waits only if the answer is not known yet, since an interrupt byte may already sit in the
	// buffer from an earlier read. Any data from gdb ends the wait early.
	if (in.find(char(interrupt_byte)) == std::string::npos && !lost)
		fill(timeout_ms);
	return interrupt_requested();
}

void
gdb_stub::exited(int status)
{
	// W reports a normal exit with two hex digits, so only the low 8 bits of the status reach gdb.
	send_packet(strformat("W%02x", status & 0xff));
	if (fd >= 0) {
		close(fd);
		fd = -1;
	}
}

} // namespace board
