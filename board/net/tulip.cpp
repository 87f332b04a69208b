// The tulip-family Ethernet controller (see tulip.h).
#include "tulip.h"

#include <algorithm>

#include "boot/crc32.h"
#include "descriptor.h"
#include "soc/registers.h"

namespace board::net {

namespace {
// Causes that the normal and the abnormal summary gather.
constexpr uint32_t normal_causes = 0x1 | 0x4 | 0x40 | 0x4000;
constexpr uint32_t abnormal_causes = 0x2 | 0x8 | 0x10 | 0x20 | 0x80 | 0x100 | 0x200 | 0x400 |
				     0x800 | 0x1000 | 0x2000 | 0x08000000;
constexpr uint32_t bus_error_master_abort = 1;

constexpr size_t min_frame = 60;	// without the check sequence
constexpr size_t max_frame = 1536;	// longest frame taken from the wire, without it
constexpr unsigned walk_limit = 1024;	// descriptors one frame or one poll may visit

constexpr uint32_t mii_clock = 0x10000, mii_data_out = 0x20000, mii_read_mode = 0x40000,
		   mii_data_in = 0x80000;
constexpr uint32_t timer_count = 0xffff, timer_continuous = 0x10000;

uint32_t
le32(const uint8_t *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
} // namespace

tulip::tulip(bus &mem, clock &c, std::function<void(bool)> irq_line, uint64_t hz)
	: memory(mem), clk(c), irq(std::move(irq_line)), cpu_hz(hz)
{
	reset();
}

tulip::~tulip()
{
	clk.cancel(timer_event);
	clk.cancel(poll_event);
	wire_reset();
}

// Software reset: every register to zero, both processes stopped, the filter cleared. The
// transceiver and the cable are outside the controller and keep their state.
void
tulip::reset()
{
	clk.cancel(timer_event);
	clk.cancel(poll_event);
	timer_event = poll_event = 0;
	wire_reset();
	regs.fill(0);
	causes = error_kind = mode = enable = missed_count = 0;
	rx = tx = process{};
	tx_frame.clear();
	tx_in_frame = false;
	tx_wedged = false;
	storm_causes = storm_left = 0;
	filter.reset();
	mii_bits = 0;
	timer_reload = 0;
	update_irq();
}

void
tulip::attach(net_backend *b)
{
	backend = b;
	link_changed();
	schedule_backend_poll();
}

void
tulip::set_link(bool up)
{
	bool was_up = transceiver.link();
	link_wanted = up;
	link_changed();
	if (!was_up && transceiver.link())
		drop_cut_frames();
}

// What the peer sent while the cable was out never reached the controller.
void
tulip::drop_cut_frames()
{
	if (!backend)
		return;
	std::vector<uint8_t> frame;
	while (backend->receive(frame))
		;
}

void
tulip::set_partner(bool speed_100, bool full_duplex)
{
	transceiver.set_partner(speed_100, full_duplex);
}

bool
tulip::carrier() const
{
	return backend && backend->carrier();
}

// Brings the transceiver's link in line with the cable and reports a change in the status.
void
tulip::link_changed()
{
	bool up = link_wanted && carrier();
	if (up == transceiver.link())
		return;
	transceiver.set_link(up);
	raise((up ? st_link_pass : st_link_fail) | st_link_change);
}

uint32_t
tulip::status() const
{
	uint32_t s = causes | error_kind << 23 | rx.state << 17 | tx.state << 20;
	if (causes & enable & normal_causes)
		s |= st_normal;
	if (causes & enable & abnormal_causes)
		s |= st_abnormal;
	return s;
}

void
tulip::update_irq()
{
	uint32_t s = status();
	bool level = !gone && ((s & enable & st_normal) || (s & enable & st_abnormal));
	if (level == irq_out)
		return;
	irq_out = level;
	if (irq)
		irq(level);
}

void
tulip::raise(uint32_t bits)
{
	causes |= bits;
	update_irq();
}

// The process stops where it is; the host must restart it (or reset the controller).
void
tulip::bus_error(process &p)
{
	p.state = 0;
	error_kind = bus_error_master_abort;
	if (&p == &tx)
		tx_in_frame = false;
	raise(st_bus_error);
}

void
tulip::set_mode(uint32_t value)
{
	uint32_t old = mode;
	mode = value;
	if ((value & mode_rx_on) && !(old & mode_rx_on)) {
		rx.state = rx_waiting;
		schedule_backend_poll();
	} else if (!(value & mode_rx_on) && (old & mode_rx_on)) {
		rx.state = rx_stopped;
		clk.cancel(poll_event);
		poll_event = 0;
		rx_fifo_flush();
		raise(st_rx_stopped);
	}
	if ((value & mode_tx_on) && !(old & mode_tx_on)) {
		tx.state = tx_suspended;
		transmit_run();
	} else if (!(value & mode_tx_on) && (old & mode_tx_on)) {
		tx.state = tx_stopped;
		tx_in_frame = false;
		tx_wedged = false;
		tx_fifo_flush();
		raise(st_tx_stopped);
	}
}

bool
tulip::fetch(uint32_t addr, descriptor &d)
{
	uint8_t raw[16];
	if ((addr & 3) || !memory.read_block(addr, raw, sizeof raw))
		return false;
	d = {le32(raw), le32(raw + 4), le32(raw + 8), le32(raw + 12)};
	return true;
}

bool
tulip::store_status(uint32_t addr, uint32_t status)
{
	uint8_t raw[4] = {uint8_t(status), uint8_t(status >> 8), uint8_t(status >> 16),
			  uint8_t(status >> 24)};
	return memory.write_block(addr, raw, sizeof raw);
}

uint32_t
tulip::next_descriptor(const process &p, uint32_t addr, const descriptor &d) const
{
	if (d.control & desc::end_of_ring)
		return p.base;
	if (d.control & desc::chained)
		return d.buffer2;
	uint32_t skip_words = (regs[csr0 / 4] >> 2) & 31;
	return addr + 16 + 4 * skip_words;
}

// Runs the transmit list until a descriptor the host still owns (then the transmitter
// suspends and says the list ran dry), a full FIFO (it waits for the wire to take a frame)
// or a bus error.
void
tulip::transmit_run()
{
	for (unsigned n = 0; n < walk_limit && tx.state != tx_stopped; n++) {
		if (!tx_in_frame && tx_fifo_used >= fifo_size) {
			tx.state = tx_waiting_end;
			tx_waits_room = true;
			return;
		}
		descriptor d;
		uint32_t addr = tx.current;
		if (!fetch(addr, d)) {
			bus_error(tx);
			return;
		}
		if (!(d.status & desc::own)) {
			tx.state = tx_suspended;
			raise(st_tx_unavail);
			return;
		}
		if (tx_wedged) {
			tx.state = tx_waiting_end;	// and there it stays
			return;
		}
		if (!transmit_one(addr, d)) {
			bus_error(tx);
			return;
		}
		tx.current = next_descriptor(tx, addr, d);
	}
}

// One owned transmit descriptor; false: malformed or unreachable. A setup frame is taken
// at once; a data frame's last segment puts the frame into the transmit FIFO.
bool
tulip::transmit_one(uint32_t addr, const descriptor &d)
{
	if (d.control & desc::tx_setup) {
		if (!load_setup(d) || !store_status(addr, 0))
			return false;
		if (d.control & desc::tx_interrupt)
			raise(st_tx_done);
		return true;
	}
	if (d.control & desc::tx_first) {
		tx_frame.clear();
		tx_frame_descriptors.clear();
		tx_in_frame = true;
	} else if (!tx_in_frame) {
		return false;	// a frame must begin with a first segment
	}
	if (!gather(d))
		return false;
	tx_frame_descriptors.push_back(addr);
	if (d.control & desc::tx_last) {
		tx_in_frame = false;
		if (tx_frame.size() < min_frame)
			tx_frame.resize(min_frame, 0);
		tx_fifo_push({std::move(tx_frame), std::move(tx_frame_descriptors),
			      bool(d.control & desc::tx_interrupt)});
		tx_frame.clear();
		tx_frame_descriptors.clear();
	}
	return true;
}

bool
tulip::load_setup(const descriptor &d)
{
	uint8_t frame[address_filter::setup_frame_size];
	if ((d.control & desc::size1_mask) != sizeof frame ||
	    !memory.read_block(d.buffer1, frame, sizeof frame))
		return false;
	filter.load_setup(frame, d.control & desc::tx_hash_setup);
	return true;
}

// Appends the descriptor's buffers (the second only in ring mode) to the frame.
bool
tulip::gather(const descriptor &d)
{
	struct piece {
		uint32_t addr, len;
	} pieces[2] = {{d.buffer1, d.control & desc::size1_mask},
		       {d.buffer2, (d.control & desc::chained)
					   ? 0
					   : (d.control >> desc::size2_shift) & desc::size2_mask}};
	for (const piece &p : pieces) {
		if (!p.len)
			continue;
		size_t at = tx_frame.size();
		tx_frame.resize(at + p.len);
		if (!memory.read_block(p.addr, tx_frame.data() + at, p.len))
			return false;
	}
	if (tx_frame.size() > max_frame)
		tx_frame.resize(max_frame);	// the rest would be jabber
	return true;
}

bool
tulip::passes_filter(const uint8_t *frame, size_t) const
{
	mac_address dst;
	std::copy(frame, frame + 6, dst.begin());
	if (mode & mode_promisc)
		return true;
	if ((dst[0] & 1) && (mode & mode_allmulti))
		return true;
	return filter.accepts(dst);
}

void
tulip::wire_receive(const uint8_t *frame, size_t len)
{
	if (gone || len < 14 || len > max_frame || rx.state == rx_stopped)
		return;
	if (!passes_filter(frame, len))
		return;
	std::vector<uint8_t> buf(frame, frame + len);
	if (buf.size() < min_frame)
		buf.resize(min_frame, 0);
	uint32_t fcs = crc32(buf.data(), buf.size());
	for (int i = 0; i < 4; i++)
		buf.push_back(uint8_t(fcs >> (8 * i)));
	rx_fifo_take(std::move(buf));
}

void
tulip::missed()
{
	if ((missed_count & 0xffff) == 0xffff)
		missed_count |= 0x10000;
	else
		missed_count++;
	rx.state = rx_suspended;
	raise(st_rx_unavail);
}

// Places a frame (with its check sequence) into the owned descriptors at the current
// position, or into none when they do not hold it whole.
tulip::rx_result
tulip::deliver(const std::vector<uint8_t> &frame)
{
	struct slot {
		uint32_t addr;
		descriptor d;
	};
	std::vector<slot> slots;
	size_t room = 0;
	uint32_t addr = rx.current;
	while (room < frame.size()) {
		descriptor d;
		if (slots.size() >= walk_limit || !fetch(addr, d)) {
			bus_error(rx);
			return rx_result::bus_error;
		}
		if (!(d.status & desc::own))
			return rx_result::no_descriptor;
		slots.push_back({addr, d});
		room += d.control & desc::size1_mask;
		if (!(d.control & desc::chained))
			room += (d.control >> desc::size2_shift) & desc::size2_mask;
		addr = next_descriptor(rx, addr, d);
	}

	size_t at = 0;
	for (size_t i = 0; i < slots.size(); i++) {
		const descriptor &d = slots[i].d;
		uint32_t sizes[2] = {d.control & desc::size1_mask,
				     (d.control & desc::chained)
					     ? 0
					     : (d.control >> desc::size2_shift) & desc::size2_mask};
		uint32_t bufs[2] = {d.buffer1, d.buffer2};
		for (int b = 0; b < 2; b++) {
			uint32_t n = uint32_t(std::min<size_t>(sizes[b], frame.size() - at));
			if (n && !memory.write_block(bufs[b], frame.data() + at, n)) {
				rx.current = slots[i].addr;
				bus_error(rx);
				return rx_result::bus_error;
			}
			at += n;
		}
		uint32_t status = 0;
		if (i == 0)
			status |= desc::rx_first;
		if (i + 1 == slots.size())
			status |= last_status(frame.size());
		if (!store_status(slots[i].addr, status)) {
			bus_error(rx);
			return rx_result::bus_error;
		}
	}
	rx.current = addr;
	rx.state = rx_waiting;
	raise(st_rx_done);
	return rx_result::delivered;
}

// The last descriptor's status: the length and its flag, or what an injected fault says.
uint32_t
tulip::last_status(size_t len)
{
	uint32_t status = desc::rx_last | uint32_t(len) << desc::rx_length_shift;
	if (rx_faults.empty())
		return status;
	rx_fault f = rx_faults.front();
	rx_faults.pop_front();
	if (f.length)
		status = desc::rx_last | (*f.length & desc::rx_length_mask) << desc::rx_length_shift;
	return status | (f.status & rx_fault_bits);
}

void
tulip::inject_rx_fault(uint32_t status_bits, std::optional<uint32_t> length)
{
	rx_faults.push_back({status_bits, length});
}

void
tulip::storm(uint32_t cause_bits, unsigned times)
{
	storm_causes = cause_bits & storm_bits;
	storm_left = times;
	raise(storm_causes);
}

// The controller leaves the bus: whatever it was doing stops where it is, and its
// interrupt line falls.
void
tulip::unplug()
{
	if (gone)
		return;
	clk.cancel(timer_event);
	clk.cancel(poll_event);
	timer_event = poll_event = 0;
	wire_reset();
	gone = true;
	update_irq();
}

void
tulip::plug()
{
	if (!gone)
		return;
	gone = false;
	rx_faults.clear();
	reset();
}

void
tulip::poll_backend()
{
	if (gone)
		return;
	link_changed();
	if (!transceiver.link()) {
		drop_cut_frames();
		return;
	}
	rx_wire_pull();
}

void
tulip::schedule_backend_poll()
{
	if (poll_event || !backend || rx.state == rx_stopped)
		return;
	uint64_t cycles = std::max<uint64_t>(1, cpu_hz * backend_poll_us / 1000000);
	poll_event = clk.schedule(clk.now() + cycles, [this] {
		poll_event = 0;
		poll_backend();
		schedule_backend_poll();
	});
}

// The timer counts in units of 2048 bit times: 81.92 us at 100 Mbit/s, 204.8 us at 10.
uint64_t
tulip::timer_unit_cycles() const
{
	uint64_t ns = transceiver.speed_100() ? 81920 : 204800;
	return std::max<uint64_t>(1, cpu_hz * ns / 1000000000);
}

void
tulip::timer_write(uint32_t value)
{
	regs[csr11 / 4] = value;
	clk.cancel(timer_event);
	timer_event = 0;
	timer_reload = value & timer_count;
	if (!timer_reload)
		return;
	timer_deadline = clk.now() + timer_reload * timer_unit_cycles();
	timer_event = clk.schedule(timer_deadline, [this] { timer_fire(); });
}

void
tulip::timer_fire()
{
	timer_event = 0;
	raise(st_timer);
	if (regs[csr11 / 4] & timer_continuous) {
		timer_deadline = clk.now() + timer_reload * timer_unit_cycles();
		timer_event = clk.schedule(timer_deadline, [this] { timer_fire(); });
	} else {
		regs[csr11 / 4] &= ~timer_count;
	}
}

void
tulip::mdio_write(uint32_t value)
{
	mii_bits = value;
	link_changed();
	transceiver.mdio_clock(value & mii_clock, !(value & mii_read_mode), value & mii_data_out);
}

uint32_t
tulip::read(uint32_t offset, unsigned size)
{
	if (gone)
		return lane_read(0xffffffffu, offset, size);
	uint32_t reg = offset & ~3u, v;
	switch (reg) {
	case csr5:
		v = status();
		break;
	case csr6:
		v = mode;
		break;
	case csr7:
		v = enable;
		break;
	case csr8:
		v = missed_count;
		missed_count = 0;
		break;
	case csr9: {
		bool line = (mii_bits & mii_read_mode) ? transceiver.mdi() : (mii_bits & mii_data_out);
		v = (mii_bits & ~mii_data_in) | (line ? mii_data_in : 0);
		break;
	}
	case csr11: {
		v = regs[reg / 4] & ~timer_count;
		if (timer_event) {
			uint64_t unit = timer_unit_cycles();
			uint64_t left = timer_deadline > clk.now() ? timer_deadline - clk.now() : 0;
			v |= uint32_t((left + unit - 1) / unit) & timer_count;
		}
		break;
	}
	case reg_station0:
		v = filter.station_low();
		break;
	case reg_station1:
		v = filter.station_high();
		break;
	case reg_hash0:
	case reg_hash1:
		v = filter.hash(reg == reg_hash1);
		break;
	case csr3:
		v = rx.base;
		break;
	case csr4:
		v = tx.base;
		break;
	default:
		v = reg < window_size ? regs[reg / 4] : 0;
	}
	return lane_read(v, offset, size);
}

void
tulip::write(uint32_t offset, uint32_t value, unsigned size)
{
	uint32_t reg = offset & ~3u;
	if (gone || reg >= window_size || reg == csr8)
		return;
	// A narrow write changes its lanes only; status bits are cleared by ones alone.
	uint32_t v = reg == csr5 ? lane_merge(0, offset, value, size)
				 : lane_merge(size == 4 ? 0 : read(reg, 4), offset, value, size);
	switch (reg) {
	case csr0:
		if (v & 1) {
			reset();
			return;
		}
		regs[0] = v;
		return;
	case csr1:
		if (tx.state != tx_stopped)
			transmit_run();
		return;
	case csr2:
		// A suspended receiver looks at its descriptor again.
		if (rx.state == rx_suspended) {
			descriptor d;
			if (!fetch(rx.current, d)) {
				bus_error(rx);
			} else if (d.status & desc::own) {
				rx.state = rx_waiting;
				rx_fifo_drain();
			}
		}
		return;
	case csr3:
		rx.base = rx.current = v;
		return;
	case csr4:
		tx.base = tx.current = v;
		return;
	case csr5:
		causes &= ~(v & (0xffffu | st_link_change));
		if (v & st_bus_error)
			error_kind = 0;
		if (storm_left && (v & storm_causes)) {
			storm_left--;
			causes |= storm_causes;
		}
		update_irq();
		return;
	case csr6:
		set_mode(v);
		return;
	case csr7:
		enable = v;
		update_irq();
		return;
	case csr9:
		mdio_write(v);
		return;
	case csr11:
		timer_write(v);
		return;
	case reg_station0:
		filter.set_station_low(v);
		return;
	case reg_station1:
		filter.set_station_high(v);
		return;
	case reg_hash0:
	case reg_hash1:
		filter.set_hash(reg == reg_hash1, v);
		return;
	default:
		regs[reg / 4] = v;
	}
}

} // namespace board::net
