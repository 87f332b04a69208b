// The machine and its run loop (see board.h).
#include "board.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "boot/format.h"
#include "boot/loader.h"
#include "net/fault_command.h"

namespace board {

namespace {
constexpr int sigint = 2, sigtrap = 5;
constexpr size_t backlog_limit = 4096;	// host bytes read ahead of the UART at most

const char *
exception_name(unsigned code)
{
	static const char *const names[32] = {
		"int", "mod", "tlbl", "tlbs", "adel", "ades", "ibe", "dbe",
		"sys", "bp", "ri", "cpu", "ov", "tr", "msafpe", "fpe",
		"exc16", "exc17", "c2e", "tlbri", "tlbxi", "msadis", "mdmx", "watch",
		"mcheck", "thread", "dspdis", "exc27", "exc28", "exc29", "cacheerr", "exc31"};
	return names[code & 31];
}
} // namespace

machine::machine(const machine_config &cfg)
	: memory(cfg.ram_bytes), core(memory, time, cfg.model ? *cfg.model : cpu_4kec),
	  irqc([this](bool level) { core.set_irq_line(0, level); }),
	  sys(gpio_cpu, [this](int status) { end_run(run_end::reset, status); }),
	  uart(time, [this](bool level) { irqc.set_line(adm8668::uart0_irq, level); },
	       adm8668::cpu_clock_hz(cfg.clock_step)),
	  flash(make_flash(cfg.flash_chip, time, adm8668::cpu_clock_hz(cfg.clock_step))),
	  pci(cfg.pci_devices, [this](unsigned line, bool level) { irqc.set_line(line, level); }),
	  eth0(memory, time, [this](bool level) { irqc.set_line(net::tulip::eth0_irq, level); },
	       adm8668::cpu_clock_hz(cfg.clock_step)),
	  eth1(memory, time, [this](bool level) { irqc.set_line(net::tulip::eth1_irq, level); },
	       adm8668::cpu_clock_hz(cfg.clock_step)),
	  watchdog(time, adm8668::cpu_clock_hz(cfg.clock_step),
		   [this] { end_run(run_end::watchdog, exit_status::watchdog_reset, "watchdog reset"); }),
	  config(cfg), wall(cfg.wall ? cfg.wall : &host_wall_clock())
{
	core.set_strict_icache(cfg.strict_icache);
	core.set_engine(cfg.engine);
	core.set_translate_after(cfg.translate_after);
	sys.set_chip_id(cfg.chip_id);
	sys.set_clock_step(cfg.clock_step);
	uart.set_cpu_hz(sys.cpu_hz());
	memory.map(adm8668::sysregs_base, adm8668::sysregs_size, &sys);
	memory.map(adm8668::gpio_wlan_base, adm8668::gpio_wlan_size, &gpio_wlan);
	gpio_setup(cfg);
	memory.map(adm8668::intc_base, adm8668::intc_size, &irqc);
	memory.map(adm8668::uart0_base, adm8668::uart0_size, &uart);
	if (std::string error; !cfg.flash_file.empty() && !flash->attach_file(cfg.flash_file, error))
		throw std::runtime_error(error);
	if (cfg.flash_file.empty() && !cfg.flash_image.empty())
		flash->load_contents(cfg.flash_image);
	memory.map(adm8668::flash_base, adm8668::flash_size, flash.get());
	// The power goes: the board stops where it is, the flash file as the cut left it.
	flash->on_power_lost([this] {
		end_run(run_end::power_cut, exit_status::power_cut,
			strformat("power cut after %llu flash operations",
				  (unsigned long long)flash->finished_operations()));
	});
	if (cfg.pci_trace)
		pci.set_trace(stderr, [this] { return time.now(); });
	pci.set_time([this] { return time.now(); }, sys.cpu_hz());
	memory.map(pci::host::config_address_base, pci::host::config_address_size,
		   &pci.config_address());
	memory.map(pci::host::config_data_base, pci::host::config_data_size, &pci.config_data());
	memory.map(pci::host::io_window_base, pci::host::io_window_size, &pci.io_window());
	memory.map(pci::host::memory_window_base, pci::host::memory_window_size,
		   &pci.memory_window());
	memory.map(net::tulip::eth0_base, net::tulip::window_size, &eth0);
	memory.map(net::tulip::eth1_base, net::tulip::window_size, &eth1);
	if (cfg.test_watchdog)
		memory.map(test_watchdog::base, test_watchdog::size, &watchdog);
	eth0.attach(cfg.eth0_backend);
	eth1.attach(cfg.eth1_backend);
	uart.on_transmit = [this](uint8_t b) {
		if (console)
			console->output(b);
	};
	core.reset();
}

machine::~machine() = default;

// The configuration spaces as the run leaves them; a file that cannot be written is
// reported and the run's result stands.
void
machine::dump_pci(const std::string &path)
{
	std::FILE *f = std::fopen(path.c_str(), "w");
	if (!f) {
		std::fprintf(stderr, "board: --pci-dump: cannot write %s\n", path.c_str());
		return;
	}
	pci.dump(f);
	std::fclose(f);
}

void
machine::attach_console(console_port *port)
{
	console = port;
}

// Enters a loaded program as the boot loader would, or says why it could not be loaded.
bool
machine::enter(const load_result &loaded, const std::vector<std::string> &args,
	       std::string &error)
{
	if (!loaded.ok) {
		error = loaded.error;
		return false;
	}
	handoff_regs regs;
	if (!handoff_prepare(memory, args, regs, error))
		return false;
	handoff_enter(core, regs, loaded.entry);
	return true;
}

bool
machine::boot_legacy_image(const std::vector<uint8_t> &file, const std::vector<std::string> &args,
			   std::string &error)
{
	return enter(load_legacy_image(memory, file, memory.ram_size() - handoff_area_size), args,
		     error);
}

bool
machine::boot_elf(const std::vector<uint8_t> &file, const std::vector<std::string> &args,
		  std::string &error)
{
	return enter(load_elf(memory, file, memory.ram_size() - handoff_area_size), args, error);
}

// The boot loader reads the kernel partition through the flash's read path, as the processor
// sees it: the image's own size field, not the partition, bounds what gets loaded. So it
// reads the header first, then no more of the partition than the header says the image
// holds; the flash reads the same in every word it is not asked for.
bool
machine::boot_flash(const std::vector<std::string> &args, std::string &error)
{
	const uint32_t partition_size = adm8668::flash_size - flash_kernel_offset;
	std::vector<uint8_t> partition;
	auto read_to = [&](uint32_t end) {
		for (uint32_t i = uint32_t(partition.size()); i < end; i += 2) {
			uint32_t word = flash->read(flash_kernel_offset + i, 2);
			partition.push_back(uint8_t(word));
			partition.push_back(uint8_t(word >> 8));
		}
	};
	read_to(sizeof(legacy_header));
	uint32_t size = uint32_t(partition[offsetof(legacy_header, size)]) << 24 |
			uint32_t(partition[offsetof(legacy_header, size) + 1]) << 16 |
			uint32_t(partition[offsetof(legacy_header, size) + 2]) << 8 |
			partition[offsetof(legacy_header, size) + 3];
	read_to(uint32_t(std::min<uint64_t>(partition_size,
					    (sizeof(legacy_header) + uint64_t(size) + 1) & ~1ull)));
	if (boot_legacy_image(partition, args, error))
		return true;
	error = strformat("flash offset 0x%x: %s", flash_kernel_offset, error.c_str());
	return false;
}

// The outside world of the GPIO banks: the levels applied to the pins, and the report of
// what the banks drive (lines 0-5 are the CPU bank's, 6-11 the WLAN bank's).
void
machine::gpio_setup(const machine_config &cfg)
{
	for (const auto &[line, level] : cfg.gpio_inputs)
		(line < gpio_bank::lines ? gpio_cpu : gpio_wlan).set_input(line % gpio_bank::lines, level);
	if (!cfg.gpio_trace)
		return;
	// Each line ends with the instruction count, the board's time, so that periods of
	// blinking lines can be measured.
	auto report = [this](unsigned first) {
		return [this, first](unsigned n, bool driven, bool level) {
			const auto at = (unsigned long long)time.now();
			if (driven)
				std::fprintf(stderr, "gpio: line %u drives %s at %llu\n", first + n,
					     level ? "high" : "low", at);
			else
				std::fprintf(stderr, "gpio: line %u released at %llu\n", first + n, at);
		};
	};
	gpio_cpu.report_pins(report(0));
	gpio_wlan.report_pins(report(gpio_bank::lines));
}

// Ends the run at the next instruction boundary; the first reason wins.
void
machine::end_run(run_end why, int status, std::string message)
{
	if (ended)
		return;
	ended = true;
	result = {why, status, std::move(message)};
	time.stop_at = time.cycles;
	time.schedule(time.now(), [] {});
}

void
machine::schedule_poll()
{
	if (poll_event)
		return;
	bool needed = (console && console->input_open()) || (control && control->open()) || debug;
	if (!needed)
		return;
	poll_event = time.schedule(time.now() + config.input_poll_cycles, [this] {
		poll_event = 0;
		poll_host();
		schedule_poll();
	});
}

// True when no host input can come and no event but the input poll, or a timer whose
// interrupt is masked, is pending: nothing can ever wake a waiting processor.
bool
machine::nothing_pending()
{
	if (console && console->input_open())
		return false;
	clock::event_id timer = core.timer_can_wake() ? 0 : core.timer_event();
	return time.next_deadline_except({poll_event, timer}) == UINT64_MAX;
}

// The input-poll event: host console bytes into the UART, the quit key, control-channel
// commands, the debugger's interrupt request, and pending console output out to the host.
void
machine::poll_host()
{
	if (console) {
		if (console->input_open() && uart.host_backlog() < backlog_limit) {
			uint8_t buf[256];
			size_t n = console->input(buf, sizeof buf);
			if (n)
				uart.host_input(buf, n);
		}
		console->flush();
		if (console->quit_requested())
			end_run(run_end::quit, 0);
	}
	if (control)
		for (std::string line; control->next_command(line);)
			control->reply(control_command(line));
	if (debug && debug->interrupt_requested())
		debug_interrupt = true;
}

std::string
machine::control_command(const std::string &line)
{
	size_t blank = line.find(' ');
	std::string target = line.substr(0, blank);
	std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
	if (target == "eth0" || target == "eth1") {
		std::string reply = net::tulip_fault_command(target == "eth0" ? eth0 : eth1, rest);
		return reply.compare(0, 2, "ok") ? reply : "ok " + target + reply.substr(2);
	}
	return "error: unknown target '" + target + "' (eth0 or eth1)";
}

// Real-time pacing: sleeps until the wall clock has caught up with virtual time at the CPU
// clock frequency; a host that falls behind slows virtual time down (realtime.h).
void
machine::pace(bool idle)
{
	if (!config.realtime && !(idle && config.pace_idle))
		return;
	auto due = pacer.due(time.cycles, wall->now());
	if (due != wall_pacer::nanoseconds::zero()) {
		if (console)
			console->flush();
		wall->sleep_until(due);
	}
}

run_result
machine::run()
{
	pacer.start(time.cycles, cpu_hz(), wall->now(),
		    config.realtime ? config.realtime_scale : 1);
	schedule_poll();

	// With a debugger the program starts stopped, before its first instruction.
	debugger::action act = debugger::action::resume;
	bool stepping = false, step_over = false;
	auto debugger_stop = [&](int signal) {
		if (console)
			console->flush();
		act = debug->stopped(*this, signal);
		stepping = act == debugger::action::step;
		step_over = act == debugger::action::resume || act == debugger::action::detach;
		if (act == debugger::action::kill)
			end_run(run_end::killed, 0);
		else if (act == debugger::action::detach)
			debug = nullptr;
	};
	if (debug)
		debugger_stop(sigtrap);

	while (!ended) {
		uint64_t limit_left = UINT64_MAX;
		if (config.max_instructions) {
			uint64_t done = core.stats().instructions;
			if (done >= config.max_instructions) {
				end_run(run_end::instruction_limit, exit_status::instruction_limit,
					strformat("instruction limit %llu reached at pc 0x%08x",
						  (unsigned long long)config.max_instructions,
						  core.pc()));
				break;
			}
			limit_left = config.max_instructions - done;
		}

		time.stop_at = UINT64_MAX;
		stop_reason why;
		if (stepping || step_over) {
			// One instruction without the breakpoint check: a debugger step, or the
			// instruction under the breakpoint that the program resumes from.
			why = core.run_one();
			if (step_over)
				why = stop_reason::limit;
		} else {
			uint64_t until = time.next_deadline();
			if (limit_left != UINT64_MAX)
				until = std::min(until, time.cycles + limit_left);
			why = core.run(until);
		}
		time.run_due();
		if (ended)
			break;

		if (stepping) {
			stepping = false;
			debugger_stop(sigtrap);
			continue;
		}
		step_over = false;
		if (why == stop_reason::breakpoint && debug) {
			debugger_stop(sigtrap);
			continue;
		}
		if (debug_interrupt && debug) {
			debug_interrupt = false;
			debugger_stop(sigint);
			continue;
		}
		if (why == stop_reason::wait && core.waiting()) {
			if (nothing_pending()) {
				if (debug) {
					// Nothing will wake the program: wait for the debugger.
					if (debug->wait_interrupt(100))
						debugger_stop(sigint);
					continue;
				}
				end_run(run_end::hang, exit_status::hang,
					strformat("hang: the processor waits at pc 0x%08x (Status "
						  "0x%08x, Cause 0x%08x) and no event or input can "
						  "wake it", core.pc(), core.cp0_read(cp0::status),
						  core.cp0_read(cp0::cause)));
				break;
			}
			uint64_t next = time.next_deadline();
			time.cycles = std::max(time.cycles, next);
			pace(true);
			time.run_due();
			continue;
		}
		pace(false);
	}

	uart.flush_transmit();
	if (console)
		console->flush();
	if (debug && result.end != run_end::killed)
		debug->exited(result.status);
	pci.final_report(stderr);
	if (!config.pci_dump.empty())
		dump_pci(config.pci_dump);
	return result;
}

void
machine::print_stats(FILE *f) const
{
	const cpu_stats &s = core.stats();
	uint64_t total = 0;
	for (uint64_t n : s.exceptions)
		total += n;
	std::fprintf(f, "instructions %llu\n", (unsigned long long)s.instructions);
	std::fprintf(f, "cycles %llu\n", (unsigned long long)time.cycles);
	std::fprintf(f, "exceptions %llu\n", (unsigned long long)total);
	for (unsigned code = 0; code < 32; code++)
		if (s.exceptions[code])
			std::fprintf(f, "exceptions.%s %llu\n", exception_name(code),
				     (unsigned long long)s.exceptions[code]);
	std::fprintf(f, "tlb_refills %llu\n", (unsigned long long)s.tlb_refills);
	std::fprintf(f, "interrupts %llu\n", (unsigned long long)s.interrupts);
	if (config.realtime)
		std::fprintf(f, "realtime_lag_us %llu\n",
			     (unsigned long long)(pacer.lag().count() / 1000));
}

} // namespace board
