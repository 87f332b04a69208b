// The ADM8668 PCI host bridge: a configuration address register and a configuration data
// register, a memory window and an I/O window into PCI space, and the wiring of the bus's
// interrupt pins to the interrupt controller.
//
//   0x12200000  configuration address: bit 31 enable, bits 23-16 bus, 15-11 device,
//               10-8 function, 7-2 register; the other bits read 0
//   0x12400000  configuration data: the double word the address selects; a narrow access
//               reaches its byte lanes
//   0x12600000  I/O window, 2 MiB; PCI I/O addresses equal the physical addresses
//   0x16000000  memory window, 128 MiB; PCI memory addresses equal the physical addresses
//
// Bus 0 holds the host bridge itself (device 0) and the described functions; PCI-to-PCI
// bridges pass configuration cycles for the buses in their secondary..subordinate range
// and memory and I/O accesses inside their windows. Nothing answering (no such function,
// enable bit clear, an address no BAR claims) is a master abort: reads give all ones and
// writes are dropped. INTA, INTB and INTC of bus 0 (after the swizzle through bridges)
// drive board interrupt lines 14, 13 and 12; INTD is not wired.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "../bus.h"
#include "description.h"
#include "function.h"
#include "usb.h"

namespace board::pci {

class host {
public:
	// output is called with a board interrupt line whenever its level changes.
	using irq_output = std::function<void(unsigned line, bool level)>;
	host(const std::vector<function_desc> &devices, irq_output output);

	static constexpr uint32_t config_address_base = 0x12200000, config_address_size = 4;
	static constexpr uint32_t config_data_base = 0x12400000, config_data_size = 4;
	static constexpr uint32_t io_window_base = 0x12600000, io_window_size = 0x00200000;
	static constexpr uint32_t memory_window_base = 0x16000000, memory_window_size = 0x08000000;

	static constexpr uint16_t vendor_id = 0x1317, device_id = 0x8688;
	static constexpr uint32_t class_code = 0x060000;	// host bridge

	// The four windows to map at the bases above.
	device &config_address() { return address_port; }
	device &config_data() { return data_port; }
	device &io_window() { return io_port; }
	device &memory_window() { return memory_port; }

	// Configuration cycles as the bridge issues them; absent functions read all ones.
	uint32_t config_read(unsigned bus, unsigned devfn, uint32_t offset, unsigned size);
	void config_write(unsigned bus, unsigned devfn, uint32_t offset, uint32_t value,
			  unsigned size);

	// The function the bus and bridge registers currently select, or nullptr.
	function *find(unsigned bus, unsigned devfn);

	// Board interrupt line of a pin on bus 0 (1-4), or -1 when it is not wired.
	static int line_of_pin(unsigned pin);

	// The board's time, for the models that measure the system's waits.
	void set_time(std::function<uint64_t()> now, uint64_t hz)
	{
		time.now = std::move(now);
		time.hz = hz;
	}
	// What the models with registers of their own report at the end of the run.
	void final_report(std::FILE *out) const;
	// Every function's 256 configuration bytes in bus order, as lspci -xxx lays them
	// out: "bb:ss.f", sixteen lines of "oo: xx xx ...", an empty line.
	void dump(std::FILE *out) const;

	// Reports every configuration cycle the processor issues on out (nullptr: none), each
	// with the board's time (its instruction count) that now gives.
	void set_trace(std::FILE *out, std::function<uint64_t()> now)
	{
		trace_out = out;
		trace_clock = std::move(now);
	}

private:
	struct segment;
	struct entry {
		uint8_t devfn;
		std::unique_ptr<function> fn;
		std::unique_ptr<segment> behind;
	};
	struct segment {
		std::vector<entry> entries;
	};

	// One of the four windows; forwards to the host.
	class port : public device {
	public:
		enum class kind { address, data, io, memory };
		port(host &h, kind k) : owner(h), which(k) {}
		uint32_t read(uint32_t offset, unsigned size) override;
		void write(uint32_t offset, uint32_t value, unsigned size) override;

	private:
		host &owner;
		kind which;
	};

	void populate(segment &seg, const std::vector<function_desc> &devices);
	void add(segment &seg, uint8_t devfn, std::unique_ptr<function> fn);
	function *route(bool io, uint32_t addr, unsigned &bar, uint32_t &offset);
	function *route_in(segment &seg, bool io, uint32_t addr, unsigned &bar, uint32_t &offset);
	void update_interrupts();
	segment *segment_behind(segment &seg, const function *bridge);
	void reset_segment(segment &seg);
	void collect_pins(const segment &seg, bool root, unsigned rotation, bool (&pins)[4]) const;
	uint32_t data_read(uint32_t offset, unsigned size);
	void data_write(uint32_t offset, uint32_t value, unsigned size);
	uint32_t window_read(bool io, uint32_t addr, unsigned size);
	void window_write(bool io, uint32_t addr, uint32_t value, unsigned size);

	void report(const char *what, uint32_t offset, unsigned size, uint32_t value) const;
	void report_segment(std::FILE *out, const segment &seg, unsigned bus) const;
	struct located {
		unsigned bus, devfn;
		const function *fn;
	};
	void collect(const segment &seg, unsigned bus, std::vector<located> &out) const;

	time_source time;
	std::FILE *trace_out = nullptr;
	std::function<uint64_t()> trace_clock;
	irq_output drive;
	segment root;
	uint32_t address = 0;
	bool levels[4] = {};
	port address_port{*this, port::kind::address};
	port data_port{*this, port::kind::data};
	port io_port{*this, port::kind::io};
	port memory_port{*this, port::kind::memory};
};

} // namespace board::pci
