// One of the ADM8668's two on-chip Ethernet controllers: a tulip-family bus master with a
// 256-byte window of 32-bit control and status registers (CSRn at 8 * n) and two descriptor
// lists in board RAM (descriptor.h) that it walks by DMA.
//
//   CSR0  0x00 bus mode        bit 0 software reset; bits 2-6 descriptor skip length (words)
//   CSR1  0x08 transmit poll   any write: look at the transmit list again
//   CSR2  0x10 receive poll    any write: look at the receive list again
//   CSR3  0x18 receive list base, CSR4 0x20 transmit list base (also the current position)
//   CSR5  0x28 status          causes, write 1 to clear: 0x1 transmit complete, 0x2
//                              transmitter stopped, 0x4 transmit buffer unavailable, 0x10
//                              link pass, 0x40 receive complete, 0x80 receive buffer
//                              unavailable, 0x100 receiver stopped, 0x800 timer, 0x1000 link
//                              fail, 0x2000 bus error (kind in bits 23-25), 0x08000000 link
//                              changed; 0x8000 abnormal and 0x10000 normal summary of the
//                              enabled causes; bits 17-19 receive, 20-22 transmit state
//   CSR6  0x30 operation mode  0x2 receive on, 0x2000 transmit on, 0x40 promiscuous, 0x80
//                              pass all multicast, 0x200 full duplex
//   CSR7  0x38 interrupt enable  the causes' bits, 0x8000 abnormal, 0x10000 normal summary
//   CSR8  0x40 missed frames   bits 0-15 frames lost for lack of a descriptor (the FIFO
//                              full behind one that found none), bit 16 overflow;
//                              cleared by reading
//   CSR9  0x48 MII management  0x10000 clock, 0x20000 data out, 0x40000 read mode, 0x80000
//                              data in
//   CSR11 0x58 timer           bits 0-15 count of 81.92 us (100 Mbit/s) or 204.8 us units,
//                              bit 16 continuous; reads the count left
//   0xa4, 0xa8 station address, 0xac, 0xb0 multicast hash (address_filter.h)
// Other registers of the window hold what is written (the media registers, CSR18).
//
// Status bits are set whatever the interrupt mask says; the mask decides the summaries and
// the interrupt line. A descriptor or buffer outside RAM, a misaligned descriptor, a segment
// that does not start a frame when one must start or a setup frame that is not 192 bytes
// stops that process with the bus-error status (kind 1, master abort).
//
// The wire has the speed and duplex the transceiver negotiated (10 or 100 Mbit/s): a frame
// holds it for preamble 8 + frame with check sequence (at least 64) + inter-frame gap 12
// bytes, in virtual time (tulip_wire.cpp). Full duplex gives each direction a wire of its
// own; half duplex shares one between them and models no collisions (a frame waits for the
// other direction's to end). Each direction has a FIFO of fifo_size bytes.
// A poll demand (or starting the transmitter) runs the list into the transmit FIFO while
// the FIFO has room; a frame leaves for the back-end as its first bit goes on the wire, and
// its descriptors stay owned by the controller until its last bit has left, when they are
// handed back and the completion interrupt comes. A saturated link thus back-pressures the
// host through the transmit list.
// Received frames come from the back-end, which is polled in virtual time while the
// receiver runs; the wire takes one frame at a time from it (the rest wait there) and the
// frame reaches the receive FIFO when its last bit has arrived. The FIFO empties into the
// receive list at once; while the frame at its head finds no descriptor the receiver
// suspends, and it looks again at the next frame or a poll demand. A frame that finds the
// FIFO full is missed (CSR8).
// The controller appends the frame check sequence on receive (the length field counts it)
// and pads short frames to 60 bytes on transmit. A port without a back-end has no carrier.
//
// Faults a host test injects from outside (fault_command.h reads them off the board's
// control channel); nothing in the register window tells a driver they exist:
//   - receive faults, queued: each delivered frame takes the oldest one, whose status bits
//     are ORed into the frame's last descriptor as given and whose length, when set,
//     replaces the length field;
//   - unplugging: the controller is gone, as from a slot or a dead bus. Every read of the
//     window returns all ones, writes are lost, no DMA, no interrupt, no timer. Plugging it
//     back gives a controller as after power-on (frames the host sent meanwhile wait in
//     the back-end);
//   - pulling the cable (set_link): the PHY reports the link down, latched as MII says,
//     and raises link fail; frames sent end with carrier lost, frames from the peer are
//     lost. Putting it back raises link pass;
//   - a wedged transmitter: it keeps the descriptor it took (owned, never completed, no
//     status) until the transmit process is stopped (CSR6) or the controller reset;
//   - an interrupt storm: status causes that come back at once each time the host clears
//     them, a given number of times, as from a babbling source.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "../bus.h"
#include "../clock.h"
#include "address_filter.h"
#include "descriptor.h"
#include "mii_phy.h"
#include "net_backend.h"

namespace board::net {

class tulip : public device {
public:
	// irq drives the controller's board interrupt line; cpu_hz converts the timer's units.
	tulip(bus &memory, clock &c, std::function<void(bool)> irq, uint64_t cpu_hz);
	~tulip() override;
	tulip(const tulip &) = delete;
	tulip &operator=(const tulip &) = delete;

	void reset();
	void set_cpu_hz(uint64_t hz) { cpu_hz = hz; }

	// The cable. nullptr: nothing plugged in, no carrier.
	void attach(net_backend *b);
	// The cable as a test or the user sets it (in by default; without carrier the link
	// stays down). While it is out, frames either side sends are lost.
	void set_link(bool up);
	void set_partner(bool speed_100, bool full_duplex);
	mii_phy &phy() { return transceiver; }

	// A frame from the wire (without its check sequence), as the back-end poll delivers it.
	void wire_receive(const uint8_t *frame, size_t len);
	// Takes every frame the back-end holds now.
	void poll_backend();

	bool irq_level() const { return irq_out; }
	uint32_t status() const;

	// Injected faults (see the top of this file).
	void inject_rx_fault(uint32_t status_bits, std::optional<uint32_t> length);
	size_t rx_faults_pending() const { return rx_faults.size(); }
	void unplug();
	void plug();
	bool unplugged() const { return gone; }
	void wedge_transmitter() { tx_wedged = true; }
	void storm(uint32_t cause_bits, unsigned times);
	// Receive status bits a fault may set: everything but ownership, first and last.
	static constexpr uint32_t rx_fault_bits = 0xfcff;
	// Status causes a storm may repeat (the summaries follow them).
	static constexpr uint32_t storm_bits = 0x7fff;

	uint32_t read(uint32_t offset, unsigned size) override;
	void write(uint32_t offset, uint32_t value, unsigned size) override;

	// Physical windows and board interrupt lines of the two controllers.
	static constexpr uint32_t eth0_base = 0x11a00000, eth1_base = 0x11600000;
	static constexpr uint32_t window_size = 0x100;
	static constexpr unsigned eth0_irq = 7, eth1_irq = 8;

	static constexpr uint32_t csr0 = 0x00, csr1 = 0x08, csr2 = 0x10, csr3 = 0x18, csr4 = 0x20,
				  csr5 = 0x28, csr6 = 0x30, csr7 = 0x38, csr8 = 0x40, csr9 = 0x48,
				  csr11 = 0x58, reg_station0 = 0xa4, reg_station1 = 0xa8,
				  reg_hash0 = 0xac, reg_hash1 = 0xb0;

	static constexpr uint32_t st_tx_done = 0x1, st_tx_stopped = 0x2, st_tx_unavail = 0x4,
				  st_link_pass = 0x10, st_rx_done = 0x40, st_rx_unavail = 0x80,
				  st_rx_stopped = 0x100, st_timer = 0x800, st_link_fail = 0x1000,
				  st_bus_error = 0x2000, st_abnormal = 0x8000, st_normal = 0x10000,
				  st_link_change = 0x08000000;
	static constexpr uint32_t mode_rx_on = 0x2, mode_promisc = 0x40, mode_allmulti = 0x80,
				  mode_full_duplex = 0x200, mode_tx_on = 0x2000;

	// Process states as CSR5 shows them.
	static constexpr uint32_t rx_stopped = 0, rx_waiting = 3, rx_suspended = 4;
	static constexpr uint32_t tx_stopped = 0, tx_waiting_end = 2, tx_suspended = 6;

	// Virtual time between two looks at the back-end while the receiver runs.
	static constexpr uint64_t backend_poll_us = 100;

	// Each direction's FIFO. The family's chips hold 2 KB per direction: store and forward
	// (CSR6 0x00200000, which the driver may choose) needs a whole 1536-byte frame in it.
	static constexpr size_t fifo_size = 2048;
	// Bit times a frame of len bytes, check sequence included, holds the wire.
	static constexpr uint64_t wire_bits(size_t len)
	{
		return (8 + std::max<size_t>(len, 64) + 12) * 8;
	}
	// The same in processor cycles at the transceiver's speed.
	uint64_t wire_cycles(size_t len) const;

private:
	struct process {
		uint32_t base = 0, current = 0, state = 0;
	};

	void update_irq();
	void raise(uint32_t bits);
	void bus_error(process &p);
	void set_mode(uint32_t value);
	void link_changed();
	bool carrier() const;
	void drop_cut_frames();

	bool fetch(uint32_t addr, descriptor &d);
	bool store_status(uint32_t addr, uint32_t status);
	uint32_t next_descriptor(const process &p, uint32_t addr, const descriptor &d) const;

	void transmit_run();
	bool transmit_one(uint32_t addr, const descriptor &d);
	// The wire and the FIFOs (tulip_wire.cpp).
	struct tx_entry {
		std::vector<uint8_t> frame;
		std::vector<uint32_t> descriptors;	// the frame's, in list order
		bool interrupt;
	};
	enum class rx_result { delivered, no_descriptor, bus_error };
	uint64_t &wire_free(bool transmit);
	void tx_fifo_push(tx_entry e);
	void tx_wire_next();
	void tx_wire_begin();
	void tx_wire_end();
	void tx_complete(const tx_entry &e, uint32_t status);
	void tx_fifo_flush();
	void rx_wire_pull();
	void rx_fifo_take(std::vector<uint8_t> frame);
	void rx_fifo_drain();
	void rx_fifo_flush();
	void wire_reset();
	bool load_setup(const descriptor &d);
	bool gather(const descriptor &d);
	void receive_run();
	bool passes_filter(const uint8_t *frame, size_t len) const;
	rx_result deliver(const std::vector<uint8_t> &frame);
	uint32_t last_status(size_t len);
	void missed();

	void timer_write(uint32_t value);
	void timer_fire();
	uint64_t timer_unit_cycles() const;
	void schedule_backend_poll();

	void mdio_write(uint32_t value);

	bus &memory;
	clock &clk;
	std::function<void(bool)> irq;
	uint64_t cpu_hz;
	net_backend *backend = nullptr;

	std::array<uint32_t, window_size / 4> regs{};	// plain registers of the window
	uint32_t causes = 0;		// CSR5 bits 0-15 and 27 without the summaries
	uint32_t error_kind = 0;	// CSR5 bits 23-25
	uint32_t mode = 0, enable = 0, missed_count = 0;
	process rx, tx;
	std::vector<uint8_t> tx_frame;	// segments gathered so far
	std::vector<uint32_t> tx_frame_descriptors;	// and the descriptors they came from
	std::deque<tx_entry> tx_fifo;	// the head is on the wire when tx_on_wire
	size_t tx_fifo_used = 0;
	bool tx_on_wire = false, tx_sent = false;
	bool tx_waits_room = false;	// the list walk stopped for a full FIFO
	clock::event_id tx_wire_event = 0;
	std::deque<std::vector<uint8_t>> rx_fifo;	// frames with check sequence, filter passed
	size_t rx_fifo_used = 0;
	std::vector<uint8_t> rx_on_wire;
	clock::event_id rx_wire_event = 0;
	uint64_t wire_free_at[2] = {};	// per direction; half duplex uses the first for both
	bool tx_in_frame = false;
	bool tx_wedged = false;

	struct rx_fault {
		uint32_t status;
		std::optional<uint32_t> length;
	};
	std::deque<rx_fault> rx_faults;
	bool gone = false;		// unplugged
	uint32_t storm_causes = 0;
	unsigned storm_left = 0;	// clears that the storm's causes survive

	address_filter filter;
	mii_phy transceiver;
	bool link_wanted = true;
	bool link_seen = false;		// what the status bits last reported
	uint32_t mii_bits = 0;

	uint32_t timer_reload = 0;
	uint64_t timer_deadline = 0;
	clock::event_id timer_event = 0;
	clock::event_id poll_event = 0;

	bool irq_out = false;
};

} // namespace board::net
