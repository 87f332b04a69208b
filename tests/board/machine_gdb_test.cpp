// The GDB stub spoken to over a real socket by a scripted client: registers, memory,
// breakpoints, stepping, Ctrl-C and kill, on a machine running a hand-assembled loop.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "board.h"
#include "boot/loader.h"
#include "host/gdb_stub.h"
#include "test_engine.h"

using namespace board;

namespace {

TEST(gdb_stub, frames_packets_with_their_checksum)
{
	EXPECT_EQ(gdb_stub::checksum("OK"), 0x9a);
	EXPECT_EQ(gdb_stub::frame("OK"), "$OK#9a");
	EXPECT_EQ(gdb_stub::frame(""), "$#00");
	std::string big(5000, 'a');
	EXPECT_EQ(gdb_stub::frame(big).size(), big.size() + 4);
}

TEST(gdb_stub, target_description_has_the_mips_features)
{
	std::string x = gdb_stub::target_xml();
	EXPECT_NE(x.find("<architecture>mips</architecture>"), std::string::npos);
	EXPECT_NE(x.find("org.gnu.gdb.mips.cpu"), std::string::npos);
	EXPECT_NE(x.find("org.gnu.gdb.mips.cp0"), std::string::npos);
	EXPECT_NE(x.find("org.gnu.gdb.mips.fpu"), std::string::npos);
	EXPECT_NE(x.find("name=\"r31\" bitsize=\"32\" regnum=\"31\""), std::string::npos);
	EXPECT_NE(x.find("name=\"status\" bitsize=\"32\" regnum=\"32\""), std::string::npos);
	EXPECT_NE(x.find("name=\"pc\" bitsize=\"32\" regnum=\"37\""), std::string::npos);
	EXPECT_NE(x.find("name=\"epc\" bitsize=\"32\" regnum=\"72\""), std::string::npos);
	// Nothing in it needs escaping inside a packet.
	EXPECT_EQ(x.find_first_of("$#}*"), std::string::npos);
}

// A minimal gdb: sends packets in acknowledged mode and reads the replies.
struct client {
	int fd = -1;

	bool connect_to(uint16_t port)
	{
		fd = socket(AF_INET, SOCK_STREAM, 0);
		struct timeval tv = {10, 0};
		setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
		struct sockaddr_in a = {};
		a.sin_family = AF_INET;
		a.sin_port = htons(port);
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		return connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
	}
	~client()
	{
		if (fd >= 0)
			close(fd);
	}
	void raw(const std::string &s) { ASSERT_EQ(send(fd, s.data(), s.size(), 0), ssize_t(s.size())); }
	void put(const std::string &payload) { raw(gdb_stub::frame(payload)); }
	// The next packet from the stub (acknowledgements skipped), acknowledged.
	std::string get()
	{
		std::string s;
		char c;
		bool in_packet = false;
		int after_hash = -1;
		while (recv(fd, &c, 1, 0) == 1) {
			if (!in_packet) {
				if (c == '$')
					in_packet = true;
				continue;
			}
			if (after_hash >= 0) {
				if (++after_hash == 2) {
					raw("+");
					return s;
				}
				continue;
			}
			if (c == '#')
				after_hash = 0;
			else
				s += c;
		}
		return "<timeout>";
	}
	std::string ask(const std::string &payload)
	{
		put(payload);
		return get();
	}
};

std::string
le_hex(uint32_t v)
{
	char buf[9];
	std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", v & 0xff, (v >> 8) & 0xff,
		      (v >> 16) & 0xff, v >> 24);
	return buf;
}

// A machine holding `code` at 0x80010000, entered there, with a debugger stub whose client
// is connected: the board is ready to run, stopped before its first instruction.
struct debug_session {
	machine m{test::test_config()};
	gdb_stub stub;
	client gdb;

	explicit debug_session(const std::vector<uint32_t> &code)
	{
		std::string error;
		EXPECT_TRUE(m.memory.write_block(0x10000, code.data(), uint32_t(code.size() * 4)));
		handoff_regs regs;
		EXPECT_TRUE(handoff_prepare(m.memory, {}, regs, error)) << error;
		handoff_enter(m.core, regs, 0x80010000);
		EXPECT_TRUE(stub.listen_on(0, error)) << error;
		std::thread connector([&] { EXPECT_TRUE(gdb.connect_to(stub.port())); });
		EXPECT_TRUE(stub.accept_client(error)) << error;
		connector.join();
		m.attach_debugger(&stub);
	}
};

TEST(gdb_stub, a_scripted_session_over_the_socket)
{
	// loop: addiu t0, t0, 1; beq zero, zero, loop; nop
	debug_session session({0x25080001, 0x1000fffe, 0x00000000});
	machine &m = session.m;
	client &gdb = session.gdb;

	run_result result{run_end::reset, -1, {}};
	std::thread board([&] { result = m.run(); });

	EXPECT_NE(gdb.ask("qSupported:swbreak+").find("PacketSize="), std::string::npos);
	EXPECT_EQ(gdb.ask("qXfer:features:read:target.xml:0,13"), "m<?xml version=\"1.0\"");
	EXPECT_EQ(gdb.ask("?").substr(0, 3), "T05");
	EXPECT_EQ(gdb.ask("p25"), le_hex(0x80010000));
	std::string g = gdb.ask("g");
	ASSERT_EQ(g.size(), size_t(gdb_stub::reg_count) * 8);
	EXPECT_EQ(g.substr(37 * 8, 8), le_hex(0x80010000));
	EXPECT_EQ(g.substr(38 * 8, 8), "xxxxxxxx");
	EXPECT_EQ(g.substr(32 * 8, 8), le_hex(m.core.cp0_read(cp0::status)));
	EXPECT_EQ(gdb.ask("m80010000,4"), "01000825");
	EXPECT_EQ(gdb.ask("M80020000,4:deadbeef"), "OK");
	EXPECT_EQ(gdb.ask("m80020000,4"), "deadbeef");
	EXPECT_EQ(gdb.ask("ma0020000,2"), "dead");
	EXPECT_EQ(gdb.ask("m00000010,4")[0], 'E');	// kuseg: no mapping
	EXPECT_EQ(gdb.ask("P8=" + le_hex(100)), "OK");
	EXPECT_EQ(gdb.ask("p8"), le_hex(100));
	EXPECT_EQ(gdb.ask("vCont?"), "vCont;c;C;s;S");

	// A breakpoint on the branch; continue stops there.
	EXPECT_EQ(gdb.ask("Z0,80010004,4"), "OK");
	std::string stop = gdb.ask("c");
	EXPECT_EQ(stop.substr(0, 3), "T05") << stop;
	EXPECT_EQ(gdb.ask("p25"), le_hex(0x80010004));
	EXPECT_EQ(gdb.ask("p8"), le_hex(101));
	// Continue again: around the loop once, back at the breakpoint.
	EXPECT_EQ(gdb.ask("vCont;c").substr(0, 3), "T05");
	EXPECT_EQ(gdb.ask("p8"), le_hex(102));
	// Steps: the branch, its delay slot, the loop head.
	EXPECT_EQ(gdb.ask("s").substr(0, 3), "T05");
	EXPECT_EQ(gdb.ask("p25"), le_hex(0x80010008));
	EXPECT_EQ(gdb.ask("vCont;s:1").substr(0, 3), "T05");
	EXPECT_EQ(gdb.ask("p25"), le_hex(0x80010000));
	EXPECT_EQ(gdb.ask("z0,80010004,4"), "OK");

	// Running freely, Ctrl-C stops it.
	gdb.put("c");
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	gdb.raw("\x03");
	EXPECT_EQ(gdb.get().substr(0, 3), "T02");
	std::string count = gdb.ask("p8");
	EXPECT_NE(count, le_hex(102));

	gdb.put("k");
	board.join();
	EXPECT_EQ(result.end, run_end::killed);
}

TEST(gdb_stub, the_run_ends_with_an_exit_packet)
{
	// lui t2, 0xb140; ori t3, zero, 0x0701; sw t3, 4(t2): exit with status 7.
	debug_session session({0x3c0ab140, 0x340b0701, 0xad4b0004, 0x1000ffff, 0});
	machine &m = session.m;
	client &gdb = session.gdb;
	run_result result{run_end::killed, -1, {}};
	std::thread board([&] { result = m.run(); });
	EXPECT_EQ(gdb.ask("?").substr(0, 3), "T05");
	EXPECT_EQ(gdb.ask("c"), "W07");
	board.join();
	EXPECT_EQ(result.end, run_end::reset);
	EXPECT_EQ(result.status, 7);
}

} // namespace
