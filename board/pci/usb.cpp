// The USB host controller models (see usb.h).
#include "usb.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace board::pci {

namespace {

// A wait the system made: from its first to its last sign, in board milliseconds.
struct stopwatch {
	// A negative start means the wait never began, since 0 ms is a valid time. The first start
	// wins and marks before it are ignored: start(5), mark(12), start(20) leaves a span of 7.
	double from = -1, to = -1;
	void start(double t)
	{
		if (from < 0)
			from = to = t;
	}
	void mark(double t)
	{
		if (from >= 0)
			to = t;
	}
	bool ran() const { return from >= 0; }
	double span() const { return to - from; }
};

// Registers behind BAR 0 as bytes, little-endian, and the common report.
class usb_controller : public function {
public:
	// The size of BAR 0 sets how many register bytes exist. make_usb_controller rejects an empty
	// BAR list before this runs.
	usb_controller(const function_desc &desc, const time_source *t)
		: function(desc), cfg(desc.usb), time(t), regs(desc.bars.at(0).size)
	{
	}

	uint32_t region_read(unsigned bar, uint32_t offset, unsigned size) override
	{
		if (bar != 0 || offset + size > regs.size())
			return function::region_read(bar, offset, size);
		// The hook runs before the value is fetched, so the poll that makes firmware let go
		// already reads the bit as clear.
		polled(offset);
		return get(offset, size);
	}

	void region_write(unsigned bar, uint32_t offset, uint32_t value, unsigned size) override
	{
		if (bar != 0 || offset + size > regs.size())
			return;
		// The hook gets the aligned offset and the whole double word before and after the write,
		// so a byte write looks like a full one to it. The new value is already stored by then;
		// registers with special write rules are corrected by the hook.
		uint32_t old = get(offset & ~3u, 4);
		put(offset, value, size);
		written(offset & ~3u, old, get(offset & ~3u, 4));
	}

	void final_report(std::FILE *out, const char *where) const override
	{
		std::string waits;
		add_wait(waits, "firmware", firmware_wait);
		add_wait(waits, "ready", ready_wait);
		add_wait(waits, "halt", halt_wait);
		std::fprintf(out, "pci: %s %s: %s, firmware interrupts %s, %s%s\n", where, name(),
			     firmware_owns() ? "firmware-owned" : "os-owned",
			     firmware_interrupts() ? "on" : "off", halted() ? "halted" : "running",
			     waits.c_str());
	}

protected:
	virtual const char *name() const = 0;
	virtual bool firmware_owns() const = 0;
	virtual bool firmware_interrupts() const = 0;
	virtual bool halted() const = 0;
	virtual void polled(uint32_t) {}
	virtual void written(uint32_t, uint32_t, uint32_t) {}

	uint32_t get(uint32_t offset, unsigned size) const
	{
		uint32_t v = 0;
		for (unsigned i = 0; i < size; i++)
			v |= uint32_t(regs[offset + i]) << (8 * i);
		return v;
	}
	void put(uint32_t offset, uint32_t value, unsigned size)
	{
		for (unsigned i = 0; i < size; i++)
			regs[offset + i] = uint8_t(value >> (8 * i));
	}
	uint32_t config32(uint32_t offset) const { return config_read(offset, 4); }
	void set_config32(uint32_t offset, uint32_t v)
	{
		for (unsigned i = 0; i < 4; i++)
			set_config(offset + i, uint8_t(v >> (8 * i)));
	}
	double now() const { return time ? time->ms() : 0.0; }

	// One poll of the ownership bit after the request: true when firmware lets go now.
	bool release_poll()
	{
		if (!requested || released)
			return false;
		// Marked on each poll, including when firmware never lets go, so the reported wait reaches
		// to the last poll.
		firmware_wait.mark(now());
		// With release_polls 3 the first two polls count down to 1 and the third releases. Testing
		// retry_forever first leaves that value untouched by the decrement.
		if (polls_left == retry_forever || polls_left-- > 1)
			return false;
		released = true;
		return true;
	}
	void request()
	{
		// A repeated request neither refills the poll count nor restarts the wait.
		if (requested)
			return;
		requested = true;
		polls_left = cfg.release_polls;
		firmware_wait.start(now());
	}
	// The system cleared the firmware's bit itself.
	void overruled() { firmware_wait.mark(now()); }

	usb_desc cfg;
	const time_source *time;
	std::vector<uint8_t> regs;
	// released is set only after requested, and from then on release_poll does nothing.
	bool requested = false, released = false;
	uint32_t polls_left = 0;
	stopwatch firmware_wait, ready_wait, halt_wait;

private:
	static void add_wait(std::string &s, const char *what, const stopwatch &w)
	{
		if (!w.ran())
			return;
		// The first wait opens the list and later ones continue it, as in "; waits: firmware 12.0
		// ms, halt 3.0 ms".
		char buf[64];
		std::snprintf(buf, sizeof buf, "%s %s %.1f ms", s.empty() ? "; waits:" : ",", what,
			      w.span());
		s += buf;
	}
};

class uhci : public usb_controller {
public:
	uhci(const function_desc &d, const time_source *t) : usb_controller(d, t)
	{
		preset(legsup, 0x2010, 2, 0x20bf);
		// The status bits 0x8f00 of the word are 0x8f in its upper byte; the routing bit, 0x20 in
		// that byte, is not among them.
		set_clear_on_one(legsup + 1, 0x8f);
		put(cmd, 0x0041, 2);
		put(intr, 0x000f, 2);
	}

protected:
	static constexpr uint32_t legsup = 0xc0, cmd = 0, intr = 4;
	const char *name() const override { return "uhci"; }
	bool firmware_owns() const override { return config_read(legsup, 2) & 0x2000; }
	bool firmware_interrupts() const override
	{
		return (config_read(legsup, 2) & 0x00bf) || get(intr, 2);
	}
	bool halted() const override { return !(get(cmd, 2) & 1); }
	void written(uint32_t offset, uint32_t old, uint32_t now_value) override
	{
		if (offset != cmd)
			return;
		// With reset_hangs the reset bit stays set until the system writes the command again. If
		// that write has the bit set too, the code below starts a new reset.
		if (old & 0x2 && cfg.reset_hangs)	// the reset ends with this write
			put(cmd, now_value & ~0x2u, 2);
		if (!(now_value & 0x2))
			return;
		put(intr, 0, 2);	// a reset clears the registers
		// Without reset_hangs the bit is already clear at the next read, so the reset looks
		// finished at once. Run is clear either way, which halted reports.
		put(cmd, cfg.reset_hangs ? 0x2 : 0, 2);
	}
};

class ohci : public usb_controller {
public:
	ohci(const function_desc &d, const time_source *t) : usb_controller(d, t)
	{
		put(0x00, 0x10, 4);
		// 0x180 is the routing bit 0x100 plus functional state 0x80, the one state that halted
		// treats as running.
		put(control, 0x180, 4);
		put(inten, 0x8000005a, 4);
		put(fminterval, 0xa7782edf, 4);
	}

protected:
	static constexpr uint32_t control = 0x04, cmdstatus = 0x08, inten = 0x10, intdis = 0x14,
				  fminterval = 0x34;
	static constexpr uint32_t ir = 0x100;
	const char *name() const override { return "ohci"; }
	bool firmware_owns() const override { return get(control, 4) & ir; }
	bool firmware_interrupts() const override { return get(inten, 4) != 0; }
	bool halted() const override { return (get(control, 4) & 0xc0) != 0x80; }
	void polled(uint32_t offset) override
	{
		// Polls count only while the routing bit is set. The bit is cleared with put, which
		// bypasses written, so this release is not taken for the system overruling firmware.
		if (offset == control && (get(control, 4) & ir) && release_poll())
			put(control, get(control, 4) & ~ir, 4);
	}
	void written(uint32_t offset, uint32_t old, uint32_t value) override
	{
		switch (offset) {
		case control:
			if ((old & ir) && !(value & ir))
				overruled();
			break;
		case cmdstatus:
			if (value & 0x8)
				request();
			if (value & 0x1) {	// reset: suspended, interrupts off, defaults
				// The routing bit survives a reset: 0x180 becomes 0x1c0, so firmware still owns
				// the controller but it is halted.
				put(control, (get(control, 4) & (ir | 0x200)) | 0xc0, 4);
				put(inten, 0, 4);
				put(fminterval, 0x00002edf, 4);
			}
			// Command bits finish at once, so the register reads back 0.
			put(cmdstatus, 0, 4);
			break;
		case inten:
			// Writing ones sets enables and zeros leave them alone, so old is merged back in:
			// 0x8000005a with 0x4 written gives 0x8000005e.
			put(inten, old | value, 4);
			break;
		case intdis:
			// Ones written here clear enables: writing 0x80000000 turns 0x8000005a into 0x5a.
			put(inten, get(inten, 4) & ~value, 4);
			put(intdis, 0, 4);
			break;
		}
	}
};

class ehci : public usb_controller {
public:
	ehci(const function_desc &d, const time_source *t) : usb_controller(d, t)
	{
		put(0x00, 0x01000020, 4);	// capability length, version 1.0
		// The capability pointer sits in bits 15-8, giving 0x6800; it refers to configuration
		// space, not to BAR 0.
		put(0x08, uint32_t(legacy) << 8, 4);
		put(op + 0x00, 0x00080001, 4);
		put(op + 0x08, 0x3f, 4);
		put(op + 0x40, 1, 4);
		// Bits 15-8 hold the next pointer. With capability_loop it is 0x68 again, so a walk of the
		// list comes back to the same capability; otherwise 0 ends the list.
		preset(legacy, 0x00010001u | (d.usb.capability_loop ? uint32_t(legacy) << 8 : 0), 4,
		       0x01010000);
		preset(legacy + 4, 0x0000a03f, 4, 0xffffffff);
	}

protected:
	static constexpr uint32_t op = 0x20, legacy = 0x68;
	const char *name() const override { return "ehci"; }
	bool firmware_owns() const override { return config_read(legacy + 2, 1) & 1; }
	bool firmware_interrupts() const override
	{
		return (config_read(legacy + 4, 4) & 0xffff) || get(op + 0x08, 4);
	}
	bool halted() const override { return get(op + 0x04, 4) & 0x1000; }
	void config_polled(uint32_t offset, unsigned size) override
	{
		// Counts a read of any width that covers the firmware byte 0x6a, such as four bytes at
		// 0x68.
		if (offset <= legacy + 2 && offset + size > legacy + 2 && firmware_owns() &&
		    release_poll())
			set_config(legacy + 2, 0);
	}
	void config_written(uint32_t offset, unsigned size) override
	{
		bool touches_os = offset <= legacy + 3 && offset + size > legacy + 3;
		bool touches_bios = offset <= legacy + 2 && offset + size > legacy + 2;
		// The request must be handled first. Writing 0x01000000 to 0x68 sets the system's byte and
		// clears the firmware's in one access, and the second check needs requested to be true by
		// then.
		if (touches_os && (config_read(legacy + 3, 1) & 1))
			request();
		if (touches_bios && requested && !released && !firmware_owns()) {
			released = true;
			overruled();
		}
	}
	void polled(uint32_t offset) override
	{
		if (offset == op + 0x04 && halt_wait.ran() && !halted())
			halt_wait.mark(now());
	}
	void written(uint32_t offset, uint32_t old, uint32_t value) override
	{
		// Only the change of run from 1 to 0 starts the halt wait. With never_halts the halted bit
		// is left alone, and each later status read lengthens the wait.
		if (offset == op + 0x00 && (old & 1) && !(value & 1)) {
			halt_wait.start(now());
			if (!cfg.never_halts)
				put(op + 0x04, get(op + 0x04, 4) | 0x1000, 4);
		}
		// The write has already replaced the register, so it is rebuilt from old: 0x1005 with 0x4
		// written becomes 0x1001.
		if (offset == op + 0x04)	// status: write one to clear, halted read-only
			put(op + 0x04, (old & 0x1000) | (old & ~value & 0x3f), 4);
	}
};

class xhci : public usb_controller {
public:
	xhci(const function_desc &d, const time_source *t) : usb_controller(d, t)
	{
		put(0x00, 0x01000020, 4);
		// The pointer counts double words in the upper half: 0x800 gives 0x200 << 16. With
		// capability_past_bar it names the first byte after BAR 0, while the registers at 0x800
		// are filled in all the same.
		uint32_t first = d.usb.capability_past_bar ? uint32_t(regs.size()) : legacy;
		put(0x10, (first / 4) << 16, 4);
		put(legacy, 0x00010001, 4);
		put(legacy + 4, 0x2000e011, 4);
		put(op + 0x00, 0x5, 4);
		put(op + 0x04, 0x800, 4);
		ready_left = d.usb.ready_polls;
	}

protected:
	static constexpr uint32_t op = 0x20, legacy = 0x800;
	const char *name() const override { return "xhci"; }
	bool firmware_owns() const override { return get(legacy, 4) & (1u << 16); }
	bool firmware_interrupts() const override
	{
		return (get(legacy + 4, 4) & 0xe011) || (get(op, 4) & 0x40c);
	}
	bool halted() const override { return get(op + 0x04, 4) & 1; }
	void polled(uint32_t offset) override
	{
		if (offset == legacy && firmware_owns() && release_poll())
			put(legacy, get(legacy, 4) & ~(1u << 16), 4);
		if (offset != op + 0x04)
			return;
		uint32_t sts = get(op + 0x04, 4);
		// Status reads count towards readiness until the system first stops the controller. With
		// ready_polls 2 the second read clears 0x800 and already returns the ready state.
		if ((sts & 0x800) && !halt_wait.ran()) {
			ready_wait.start(now());
			ready_wait.mark(now());
			if (ready_left != retry_forever && --ready_left == 0)
				put(op + 0x04, sts & ~0x800u, 4);
		}
		if (halt_wait.ran() && !halted())
			halt_wait.mark(now());
	}
	void written(uint32_t offset, uint32_t old, uint32_t value) override
	{
		if (offset == legacy) {
			if (value & (1u << 24))
				request();
			// Runs after the request above, so a single write that sets the system bit and clears
			// the firmware bit completes the handover.
			if ((old & (1u << 16)) && !(value & (1u << 16)) && requested && !released) {
				released = true;
				overruled();
			}
			// Only the two ownership bits are writable: 0xffffffff is stored as 0x01010001.
			put(legacy, (value & 0x01010000) | 0x00000001, 4);	// id 1, last
		}
		if (offset == legacy + 4)	// SMI events are write-one-to-clear
			put(legacy + 4, (value & 0x1fffffff) | (old & ~value & 0xe0000000), 4);
		if (offset == op + 0x00 && (old & 1) && !(value & 1)) {
			halt_wait.start(now());
			if (!cfg.never_halts)
				put(op + 0x04, get(op + 0x04, 4) | 1, 4);
		}
	}

private:
	uint32_t ready_left = 0;
};

} // namespace

std::unique_ptr<function>
make_usb_controller(const function_desc &desc, const time_source *time)
{
	// Checked here because the base constructor reads the first BAR. The model keeps the time
	// pointer, so its target must outlive the returned function.
	if (desc.bars.empty())
		throw std::invalid_argument("pci: a USB controller needs its BAR 0");
	switch (desc.usb.kind) {
	case usb_kind::uhci:
		return std::make_unique<uhci>(desc, time);
	case usb_kind::ohci:
		return std::make_unique<ohci>(desc, time);
	case usb_kind::ehci:
		return std::make_unique<ehci>(desc, time);
	case usb_kind::xhci:
		return std::make_unique<xhci>(desc, time);
	case usb_kind::none:
		break;
	}
	throw std::invalid_argument("pci: not a USB controller");
}

} // namespace board::pci
