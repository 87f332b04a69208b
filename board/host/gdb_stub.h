// A GDB remote-protocol stub for gdb-multiarch, on a TCP port of 127.0.0.1.
//
// The board waits for gdb before the first instruction. The stub reports one thread and the
// MIPS register set through a target description: r0-r31, lo, hi and pc
// (org.gnu.gdb.mips.cpu), status, badvaddr and cause (org.gnu.gdb.mips.cp0), the FPU
// registers that gdb's MIPS support insists on (reported unavailable: the core has no FPU),
// and epc as an extra register. Memory goes through the processor's current TLB mapping;
// breakpoints are the processor's own (Z0/z0); stepping executes one instruction. A Ctrl-C
// from gdb stops a running board at the next event boundary.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "../board.h"

namespace board {

class gdb_stub : public debugger {
public:
	gdb_stub();
	~gdb_stub() override;

	// Listens on 127.0.0.1:port (0: any free port); false with a message.
	[[nodiscard]] bool listen_on(uint16_t port, std::string &error);
	uint16_t port() const { return bound_port; }
	// Waits for gdb to connect; false with a message.
	[[nodiscard]] bool accept_client(std::string &error);

	action stopped(machine &m, int signal) override;
	bool interrupt_requested() override;
	bool wait_interrupt(int timeout_ms) override;
	void exited(int status) override;

	// Register numbers of the target description.
	static constexpr unsigned reg_status = 32, reg_lo = 33, reg_hi = 34, reg_badvaddr = 35,
				  reg_cause = 36, reg_pc = 37, reg_f0 = 38, reg_fcsr = 70,
				  reg_fir = 71, reg_epc = 72, reg_count = 73;

	// Pure helpers, exposed for the tests.
	static std::string target_xml();
	static std::string frame(const std::string &payload);	// "$payload#cs"
	static uint8_t checksum(const std::string &payload);

private:
	enum class got { packet, interrupt, closed };
	got next_packet(std::string &packet, int timeout_ms);
	bool fill(int timeout_ms);
	void send_packet(const std::string &payload);
	std::string handle(machine &m, const std::string &packet, action &act, bool &resume);
	std::string read_register(machine &m, unsigned n);
	void write_register(machine &m, unsigned n, uint32_t v);
	std::string read_memory(machine &m, const std::string &args);
	std::string write_memory(machine &m, const std::string &args);
	void clear_breakpoints(machine &m);

	int listen_fd = -1;
	int fd = -1;
	uint16_t bound_port = 0;
	bool no_ack = false;
	bool lost = false;
	bool started = false;		// the first stop (before the first instruction) is over
	int last_signal = 5;
	std::string in;			// bytes received and not yet parsed
	std::set<uint32_t> breakpoints;
};

} // namespace board
