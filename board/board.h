// The machine: the ADM8668 board with its processor, RAM, devices, virtual time and run loop.
//
// The run loop alternates between the processor, which runs straight to the next event of
// the clock, and the events themselves (device timing, host-input polls). When the processor
// waits with nothing pending, time skips ahead to the next event (or, with real-time pacing,
// the board sleeps until the wall clock gets there; realtime.h has the rule for a host that
// falls behind). Host input enters only in the periodic input-poll event (console bytes,
// control-channel commands; the Ethernet controllers poll their back-ends in events of their
// own), so a run with scripted input repeats instruction for instruction, and a live run
// repeats from its recording (host/recording.h).
//
// Memory map (physical):
//   0x00000000  RAM (16 MiB by default)
//   0x10000000  8 MiB NOR flash (flash/flash_model.h)
//   0x11400000  system registers, CPU GPIO bank at +0x20 (soc/sysregs.h)
//   0x1180005c  WLAN GPIO bank (soc/gpio.h)
//   0x12200000  PCI host bridge: configuration address, data at 0x12400000, I/O window
//               at 0x12600000, memory window at 0x16000000 (pci/host.h)
//   0x11600000  second Ethernet controller on board line 8 (net/tulip.h)
//   0x11a00000  first Ethernet controller on board line 7
//   0x1e000000  interrupt controller (soc/intc.h), output to processor hardware line 0
//   0x1e400000  PL010 UART on board line 6 (soc/uart.h)
// Anything else is a bus error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bus.h"
#include "clock.h"
#include "cpu/cpu.h"
#include "flash/flash_model.h"
#include "host/console.h"
#include "host/control_port.h"
#include "net/tulip.h"
#include "pci/host.h"
#include "realtime.h"
#include "soc/gpio.h"
#include "soc/intc.h"
#include "soc/registers.h"
#include "soc/sysregs.h"
#include "soc/test_watchdog.h"
#include "soc/uart.h"

namespace board {

struct load_result;

// Exit statuses of the board program besides the status a software reset carries.
namespace exit_status {
constexpr int usage = 64;		// bad command line
constexpr int bad_image = 65;		// the image or ELF file was refused
constexpr int no_input = 66;		// a file could not be read
constexpr int internal = 70;		// the host failed (socket, ...)
constexpr int watchdog_reset = 122;	// the test watchdog ran out (--test-watchdog)
constexpr int power_cut = 123;		// the flash's injected power cut
constexpr int instruction_limit = 124;	// --max-instructions reached
constexpr int hang = 125;		// the processor waits and nothing can wake it
} // namespace exit_status

// Flash offset of the kernel partition, which starts with the legacy image header.
constexpr uint32_t flash_kernel_offset = 0x40000;

struct machine_config {
	uint32_t ram_bytes = 16u << 20;
	const cpu_model *model = nullptr;	// nullptr: the 4KEc (release 2)
	bool strict_icache = false;		// stores do not reach fetched code (cpu.h)
	cpu_engine engine = cpu_engine::translator;	// how the processor executes (cpu.h)
	unsigned translate_after = 8;		// entries before code is translated (cpu.h)
	uint32_t chip_id = adm8668::chip_id_default;
	unsigned clock_step = adm8668::clock_step_default;
	bool realtime = false;			// pace virtual time to the wall clock (realtime.h)
	unsigned realtime_scale = 1;		// wall seconds per virtual second when paced
	bool pace_idle = false;			// pace only while the processor waits
	uint64_t max_instructions = 0;		// 0: no limit
	uint64_t input_poll_cycles = 100000;	// period of the host-input poll
	std::string flash_file;			// empty: the flash is erased, kept in memory
	std::vector<uint8_t> flash_image;	// without a file: the flash's contents at start
	flash_model flash_chip = flash_model::amd;
	std::vector<pci::function_desc> pci_devices = pci::real_board_devices();
	net::net_backend *eth0_backend = nullptr;	// the ports' cables; nullptr: no carrier
	net::net_backend *eth1_backend = nullptr;
	// Levels applied from outside to GPIO lines 0-11 (the rest keep the pull-ups' high).
	std::vector<std::pair<unsigned, bool>> gpio_inputs;
	bool gpio_trace = false;		// report pin changes of the GPIO banks on stderr
	bool pci_trace = false;			// report PCI configuration cycles on stderr
	std::string pci_dump;			// write the configuration spaces here at the end
	bool test_watchdog = false;		// the tests' watchdog (soc/test_watchdog.h)
	wall_clock *wall = nullptr;		// nullptr: the host's steady clock
};

class machine;

// A debugger that takes over when the program stops (the GDB stub).
class debugger {
public:
	enum class action { resume, step, detach, kill };

	virtual ~debugger() = default;
	// The program stopped with signal (5 trap, 2 interrupt); blocks until the debugger
	// says how to go on.
	virtual action stopped(machine &m, int signal) = 0;
	// Polled at event boundaries while the program runs: the debugger asked to stop it.
	virtual bool interrupt_requested() = 0;
	// Blocks up to timeout_ms for the debugger to ask for a stop; for a program that waits
	// forever.
	virtual bool wait_interrupt(int timeout_ms) = 0;
	// The run is over with this exit status.
	virtual void exited(int status) = 0;
};

enum class run_end {
	reset,			// software reset: status is the guest's
	quit,			// the console user quit (Ctrl-A x)
	killed,			// the debugger killed the run
	instruction_limit,	// --max-instructions
	hang,			// waiting with nothing that could wake the processor
	power_cut,		// the flash's injected power cut (nor_flash::power_cut_after)
	watchdog,		// the test watchdog ran out
};

struct run_result {
	run_end end;
	int status;		// exit status of the board program
	std::string message;	// why the run ended, for anything but a reset or quit
};

class machine {
public:
	explicit machine(const machine_config &cfg);
	~machine();
	machine(const machine &) = delete;
	machine &operator=(const machine &) = delete;

	void attach_console(console_port *port);
	void attach_control(control_port *port) { control = port; }
	void attach_debugger(debugger *dbg) { debug = dbg; }

	// Carries out one control-channel command (host/control_port.h); returns the reply.
	std::string control_command(const std::string &line);

	// Loads a legacy image or an ELF file and prepares the hand-off with the boot
	// arguments; false with a one-line message.
	[[nodiscard]] bool boot_legacy_image(const std::vector<uint8_t> &file,
					     const std::vector<std::string> &args,
					     std::string &error);
	[[nodiscard]] bool boot_elf(const std::vector<uint8_t> &file,
				    const std::vector<std::string> &args, std::string &error);
	// Boots the legacy image at the start of the flash's kernel partition, with the same
	// checks as boot_legacy_image; false with a one-line message.
	[[nodiscard]] bool boot_flash(const std::vector<std::string> &args, std::string &error);

	// Runs until the program ends the run.
	run_result run();

	// Prints instruction, exception, TLB refill and interrupt counts, one "key value" a
	// line.
	void print_stats(FILE *f) const;

	uint64_t cpu_hz() const { return sys.cpu_hz(); }

	// The parts, in construction order.
	bus memory;
	clock time;
	cpu core;
	intc irqc;
	gpio_bank gpio_cpu;
	gpio_bank gpio_wlan;
	sysregs sys;
	pl010 uart;
	std::unique_ptr<nor_flash> flash;
	pci::host pci;
	net::tulip eth0;
	net::tulip eth1;
	test_watchdog watchdog;	// mapped only with machine_config::test_watchdog

private:
	bool enter(const load_result &loaded, const std::vector<std::string> &args,
		   std::string &error);
	void schedule_poll();
	void poll_host();
	bool nothing_pending();
	void pace(bool idle);
	void end_run(run_end why, int status, std::string message = {});
	void gpio_setup(const machine_config &cfg);
	void dump_pci(const std::string &path);

	machine_config config;
	console_port *console = nullptr;
	control_port *control = nullptr;
	debugger *debug = nullptr;
	clock::event_id poll_event = 0;
	bool debug_interrupt = false;

	bool ended = false;
	run_result result{run_end::reset, 0, {}};

	wall_clock *wall;
	wall_pacer pacer;
};

} // namespace board
