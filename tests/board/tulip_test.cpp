// The Ethernet controller through its registers and descriptor lists in RAM, with a
// socket-pair back-end whose far end the test holds: transmit and receive with ring wrap
// and ownership, the address filter, interrupts and summaries, bus errors, the PHY over
// bit-banged MDIO, the timer in virtual time, and the faults a host test injects.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <vector>

#include "boot/crc32.h"
#include "bus.h"
#include "clock.h"
#include "net/address_filter.h"
#include "net/fault_command.h"
#include "net/socket_backend.h"
#include "net/tulip.h"

using namespace board;
using namespace board::net;

namespace {

constexpr uint64_t hz = 200000000;
constexpr uint32_t own = 0x80000000u, eor = 0x02000000u, chain = 0x01000000u;
constexpr uint32_t tx_ic = 0x80000000u, tx_ls = 0x40000000u, tx_fs = 0x20000000u,
		   tx_set = 0x08000000u, tx_hash = 0x00400000u;
const mac_address station = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

struct tulip_fixture : ::testing::Test {
	bus ram{1u << 20};
	board::clock clk;
	int irq_rises = 0;
	bool line = false;
	tulip nic{ram, clk, [this](bool l) { irq_rises += l && !line; line = l; }, hz};
	std::unique_ptr<socket_backend> ours, far;

	void SetUp() override
	{
		auto p = socket_backend::make_pair();
		ours = std::move(p.first);
		far = std::move(p.second);
		ASSERT_TRUE(ours && far);
		nic.attach(ours.get());
	}
	void TearDown() override { nic.attach(nullptr); }

	uint32_t reg(uint32_t off) { return nic.read(off, 4); }
	void set(uint32_t off, uint32_t v) { nic.write(off, v, 4); }
	void advance(uint64_t cycles)
	{
		uint64_t end = clk.cycles + cycles;
		while (clk.next_deadline() <= end) {
			clk.cycles = std::max(clk.cycles, clk.next_deadline());
			clk.run_due();
		}
		clk.cycles = end;
	}
	void put32(uint32_t a, uint32_t v) { ASSERT_TRUE(ram.write_block(a, &v, 4)); }
	uint32_t get32(uint32_t a)
	{
		uint32_t v = 0;
		EXPECT_TRUE(ram.read_block(a, &v, 4));
		return v;
	}
	void put_desc(uint32_t a, uint32_t status, uint32_t control, uint32_t b1, uint32_t b2)
	{
		put32(a, status);
		put32(a + 4, control);
		put32(a + 8, b1);
		put32(a + 12, b2);
	}
	void program_station()
	{
		set(tulip::reg_station0, station[0] | station[1] << 8 | station[2] << 16 |
						 uint32_t(station[3]) << 24);
		set(tulip::reg_station1, station[4] | station[5] << 8);
	}
	static std::vector<uint8_t> frame_to(const mac_address &dst, size_t len, uint8_t fill)
	{
		std::vector<uint8_t> f(len, fill);
		std::copy(dst.begin(), dst.end(), f.begin());
		return f;
	}
	void far_send(const std::vector<uint8_t> &f) { far->send(f.data(), f.size()); }
	uint32_t rx_state() { return (reg(tulip::csr5) >> 17) & 7; }
	uint32_t tx_state() { return (reg(tulip::csr5) >> 20) & 7; }
	// One look at the back-end, then the longest frame's time on the wire at 100 Mbit/s.
	static constexpr uint64_t max_frame_us = 124;
	void wait_poll() { advance(hz / 1000000 * (tulip::backend_poll_us + max_frame_us) + 1); }
	// The transmit FIFO's frames have left (it holds two long frames at most).
	void wait_wire() { advance(hz / 1000000 * 2 * max_frame_us); }
};

TEST_F(tulip_fixture, transmit_ring_wraps_and_hands_descriptors_back)
{
	// Four ring-mode descriptors, contiguous, the last with end of ring.
	const uint32_t ring = 0x1000, bufs = 0x8000;
	for (uint32_t i = 0; i < 4; i++)
		put_desc(ring + 16 * i, 0, i == 3 ? eor : 0, 0, 0);
	set(tulip::csr4, ring);
	set(tulip::csr6, tulip::mode_tx_on);
	EXPECT_EQ(tx_state(), tulip::tx_suspended);
	EXPECT_TRUE(reg(tulip::csr5) & tulip::st_tx_unavail);	// the list was empty

	for (uint32_t n = 0; n < 6; n++) {
		uint32_t slot = ring + 16 * (n % 4), buf = bufs + 0x800 * n;
		std::vector<uint8_t> f = frame_to({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 100 + n, uint8_t(n));
		ASSERT_TRUE(ram.write_block(buf, f.data(), uint32_t(f.size())));
		uint32_t ic = n == 4 ? tx_ic : 0;
		put_desc(slot, 0, ic | tx_fs | tx_ls | (n % 4 == 3 ? eor : 0) | uint32_t(f.size()), buf, 0);
		put32(slot, own);
		set(tulip::csr5, 0xffffffff);
		set(tulip::csr1, 0);
		wait_wire();
		std::vector<uint8_t> got;
		ASSERT_TRUE(far->receive(got)) << "frame " << n;
		EXPECT_EQ(got, f);
		EXPECT_EQ(get32(slot), 0u) << "handed back without errors";
		// Completion reported only when asked for; running dry always.
		EXPECT_EQ(bool(reg(tulip::csr5) & tulip::st_tx_done), n == 4);
		EXPECT_TRUE(reg(tulip::csr5) & tulip::st_tx_unavail);
	}
	std::vector<uint8_t> got;
	EXPECT_FALSE(far->receive(got));

	// A frame in two segments over two descriptors; short frames are padded to 60 bytes.
	std::vector<uint8_t> f = frame_to(station, 40, 0xab);
	ASSERT_TRUE(ram.write_block(bufs, f.data(), 20));
	ASSERT_TRUE(ram.write_block(bufs + 0x100, f.data() + 20, 20));
	put_desc(ring + 32, own, tx_fs | 20, bufs, 0);
	put_desc(ring + 48, own, tx_ls | eor | 20, bufs + 0x100, 0);
	set(tulip::csr1, 0);
	wait_wire();
	ASSERT_TRUE(far->receive(got));
	f.resize(60, 0);
	EXPECT_EQ(got, f);
	EXPECT_EQ(get32(ring + 32), 0u);
	EXPECT_EQ(get32(ring + 48), 0u);
}

TEST_F(tulip_fixture, status_bits_set_regardless_of_mask_and_summaries_follow_it)
{
	put_desc(0x1000, 0, eor, 0, 0);
	set(tulip::csr4, 0x1000);
	set(tulip::csr6, tulip::mode_tx_on);
	uint32_t s = reg(tulip::csr5);
	EXPECT_TRUE(s & tulip::st_tx_unavail);
	EXPECT_FALSE(s & (tulip::st_normal | tulip::st_abnormal));
	EXPECT_FALSE(line);

	set(tulip::csr7, tulip::st_tx_unavail);	// cause enabled, summary not: no line
	EXPECT_TRUE(reg(tulip::csr5) & tulip::st_normal);
	EXPECT_FALSE(line);
	set(tulip::csr7, tulip::st_tx_unavail | tulip::st_normal);
	EXPECT_TRUE(line);
	set(tulip::csr5, tulip::st_tx_unavail);	// write 1 to clear
	EXPECT_FALSE(reg(tulip::csr5) & (tulip::st_tx_unavail | tulip::st_normal));
	EXPECT_FALSE(line);

	// Stopping the transmitter is an abnormal cause.
	set(tulip::csr7, tulip::st_tx_stopped | tulip::st_abnormal);
	set(tulip::csr6, 0);
	EXPECT_EQ(reg(tulip::csr5) & 0x007e8002u, tulip::st_abnormal | tulip::st_tx_stopped);
	EXPECT_TRUE(line);
	EXPECT_EQ(irq_rises, 2);
}

struct rx_fixture : tulip_fixture {
	static constexpr uint32_t ring = 0x2000, bufs = 0x10000, size = 1540;
	// Three chained descriptors, the last pointing back to the first.
	void SetUp() override
	{
		tulip_fixture::SetUp();
		for (uint32_t i = 0; i < 3; i++)
			put_desc(ring + 16 * i, own, chain | size, bufs + 0x800 * i,
				 ring + 16 * ((i + 1) % 3));
		program_station();
		set(tulip::csr3, ring);
		set(tulip::csr6, tulip::mode_rx_on);
	}
	std::vector<uint8_t> buffer(uint32_t slot, size_t len)
	{
		std::vector<uint8_t> b(len);
		EXPECT_TRUE(ram.read_block(bufs + 0x800 * slot, b.data(), uint32_t(len)));
		return b;
	}
};

TEST_F(rx_fixture, receive_chain_wraps_and_suspended_receiver_rechecks)
{
	for (uint32_t n = 0; n < 4; n++) {
		std::vector<uint8_t> f = frame_to(station, 200 + n, uint8_t(n));
		far_send(f);
		wait_poll();
		uint32_t slot = n % 3;
		uint32_t st = get32(ring + 16 * slot);
		EXPECT_EQ(st & own, 0u);
		EXPECT_EQ(st & 0x0300, 0x0300u);
		EXPECT_EQ((st >> 16) & 0x3fff, f.size() + 4) << "length counts the CRC";
		std::vector<uint8_t> b = buffer(slot, f.size() + 4);
		EXPECT_TRUE(std::equal(f.begin(), f.end(), b.begin()));
		uint32_t fcs = crc32(f.data(), f.size());
		EXPECT_EQ(0, std::memcmp(&fcs, b.data() + f.size(), 4));
		EXPECT_TRUE(reg(tulip::csr5) & tulip::st_rx_done);
		put32(ring + 16 * slot, own);	// the driver refills at once
	}

	// With no descriptor owned, a frame waits in the FIFO and the receiver suspends.
	for (uint32_t i = 0; i < 3; i++)
		put32(ring + 16 * i, 0);
	set(tulip::csr5, 0xffffffff);
	far_send(frame_to(station, 64, 1));
	wait_poll();
	EXPECT_TRUE(reg(tulip::csr5) & tulip::st_rx_unavail);
	EXPECT_EQ(rx_state(), tulip::rx_suspended);
	EXPECT_EQ(reg(tulip::csr8), 0u) << "nothing lost";
	// Handing back a descriptor without a poll demand: the next frame's arrival finds it
	// and the frame that waited goes first; the new one waits in turn.
	put32(ring + 16 * 1, own);
	far_send(frame_to(station, 64, 2));
	wait_poll();
	EXPECT_EQ(get32(ring + 16) & own, 0u);
	EXPECT_EQ(buffer(1, 64)[63], 1);
	EXPECT_EQ(rx_state(), tulip::rx_suspended);
	put32(ring + 32, own);
	set(tulip::csr2, 0);
	EXPECT_EQ(get32(ring + 32) & own, 0u);
	EXPECT_EQ(buffer(2, 64)[63], 2);
	EXPECT_EQ(rx_state(), tulip::rx_waiting);
}

// While the host gives no descriptor, frames fill the receive FIFO; those that find it
// full are missed and counted, and the ones it kept arrive in order once descriptors come.
TEST_F(rx_fixture, receive_fifo_overflow_counts_missed_frames)
{
	struct {
		size_t len;		// without the check sequence
		uint32_t sent, kept;	// kept: fifo_size / (len + 4)
	} cases[] = {{60, 40, 32}, {1514, 3, 1}, {1020, 4, 2}};
	for (auto &c : cases) {
		for (uint32_t i = 0; i < 3; i++)
			put32(ring + 16 * i, 0);
		for (uint32_t n = 0; n < c.sent; n++)
			far_send(frame_to(station, c.len, uint8_t(n)));
		advance(hz / 100);
		EXPECT_EQ(reg(tulip::csr8), c.sent - c.kept) << c.len;
		EXPECT_EQ(rx_state(), tulip::rx_suspended) << c.len;
		// Hand the ring back one descriptor at a time: each poll demand takes the next.
		uint32_t slot = 0;
		for (uint32_t n = 0; n < c.kept; n++) {
			uint32_t at = ring + 16 * slot;
			put32(at, own);
			set(tulip::csr2, 0);
			EXPECT_EQ(get32(at) & own, 0u) << c.len << " frame " << n;
			EXPECT_EQ((get32(at) >> 16) & 0x3fff, c.len + 4);
			EXPECT_EQ(buffer(slot, c.len)[c.len - 1], uint8_t(n)) << c.len << " in order";
			slot = (slot + 1) % 3;
		}
		put32(ring + 16 * slot, own);
		set(tulip::csr2, 0);
		EXPECT_EQ(get32(ring + 16 * slot) & own, own) << c.len << ": the missed are gone";
		EXPECT_EQ(rx_state(), tulip::rx_waiting);
		// Leave the next case a ring starting at its base.
		set(tulip::csr6, 0);
		set(tulip::csr3, ring);
		set(tulip::csr6, tulip::mode_rx_on);
	}
}

// Frames hold the wire for preamble, frame (padded to 64 with its check sequence) and gap
// at the negotiated speed: back-to-back transmit completions and receive arrivals come one
// frame time apart, descriptors stay owned until their frame has left, and the transmit
// walk waits for room in the FIFO. Half duplex carries one direction at a time.
TEST_F(rx_fixture, frames_take_their_wire_time_in_both_directions)
{
	struct {
		bool speed_100, full;
		size_t len;		// on the wire, check sequence included
		uint64_t cycles;	// per frame at 200 MHz
	} cases[] = {
		{true, true, 64, 1344},	    {true, true, 1518, 24608},
		{false, true, 64, 13440},   {false, true, 1518, 246080},
		{true, false, 64, 1344},
	};
	EXPECT_EQ(hz / cases[0].cycles, 148809u) << "64-byte frames per second at 100 Mbit/s";
	const uint32_t tx_ring = 0x1000, tx_bufs = 0x40000;
	constexpr uint32_t frames = 3;	// as many as the receive ring holds
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.len << " bytes, " << (c.speed_100 ? 100 : 10)
						<< (c.full ? " full" : " half"));
		nic.set_partner(c.speed_100, c.full);
		EXPECT_EQ(nic.wire_cycles(c.len), c.cycles);
		size_t len = c.len - 4;
		set(tulip::csr6, 0);
		set(tulip::csr6, tulip::mode_rx_on);
		uint64_t rx_on = clk.now();
		for (uint32_t i = 0; i < frames; i++) {
			std::vector<uint8_t> f = frame_to(station, len, uint8_t(i));
			ASSERT_TRUE(ram.write_block(tx_bufs + 0x800 * i, f.data(), uint32_t(len)));
			put_desc(tx_ring + 16 * i, own,
				 tx_ic | tx_fs | tx_ls | (i == frames - 1 ? eor : 0) | uint32_t(len),
				 tx_bufs + 0x800 * i, 0);
			put32(ring + 16 * i, own);
		}
		set(tulip::csr3, ring);
		set(tulip::csr4, tx_ring);
		// The back-end is looked at every poll_cycles from rx_on: the frames go out from t0,
		// a cycle before the look that starts the same frames coming in.
		const uint64_t poll_cycles = hz / 1000000 * tulip::backend_poll_us;
		wait_poll();
		advance(rx_on + ((clk.now() - rx_on) / poll_cycles + 1) * poll_cycles - 1 - clk.now());
		for (uint32_t i = 0; i < frames; i++)
			far_send(frame_to(station, len, uint8_t(i)));
		uint64_t t0 = clk.now();
		set(tulip::csr6, tulip::mode_rx_on | tulip::mode_tx_on);
		if (c.len == 1518) {
			EXPECT_EQ(tx_state(), tulip::tx_waiting_end) << "the FIFO is full";
		}
		std::vector<uint64_t> tx_done, rx_done;
		while (tx_done.size() < frames || rx_done.size() < frames) {
			uint64_t next = clk.next_deadline();
			ASSERT_LT(next, t0 + 20 * frames * c.cycles + hz / 1000);
			clk.cycles = std::max(clk.cycles, next);
			clk.run_due();
			if (tx_done.size() < frames && !(get32(tx_ring + 16 * tx_done.size()) & own))
				tx_done.push_back(clk.now() - t0);
			if (rx_done.size() < frames && !(get32(ring + 16 * rx_done.size()) & own))
				rx_done.push_back(clk.now());
		}
		if (c.full) {
			for (uint32_t i = 0; i < frames; i++) {
				EXPECT_EQ(tx_done[i], (i + 1) * c.cycles) << "transmit " << i;
				EXPECT_EQ(rx_done[i] - rx_done[0], i * c.cycles) << "receive " << i;
			}
		} else {
			// One medium: the six frames end one frame time apart, taking turns.
			std::vector<uint64_t> all = tx_done;
			for (uint64_t t : rx_done)
				all.push_back(t - t0);
			std::sort(all.begin(), all.end());
			for (size_t i = 1; i < all.size(); i++)
				EXPECT_EQ(all[i] - all[i - 1], c.cycles) << i;
		}
		std::vector<uint8_t> got;
		for (uint32_t i = 0; i < frames; i++)
			EXPECT_TRUE(far->receive(got));
		set(tulip::csr6, 0);
	}
}

TEST_F(rx_fixture, frame_larger_than_a_buffer_spans_descriptors)
{
	// Ring-mode descriptors with two buffers of 256 bytes each.
	for (uint32_t i = 0; i < 3; i++)
		put_desc(ring + 16 * i, own, (i == 2 ? eor : 0) | 256 << 11 | 256, bufs + 0x800 * i,
			 bufs + 0x800 * i + 0x400);
	set(tulip::csr6, 0);
	set(tulip::csr3, ring);
	set(tulip::csr6, tulip::mode_rx_on);
	std::vector<uint8_t> f = frame_to(station, 700, 7);
	for (size_t i = 6; i < f.size(); i++)
		f[i] = uint8_t(i);
	nic.wire_receive(f.data(), f.size());
	uint32_t s0 = get32(ring), s1 = get32(ring + 16);
	EXPECT_EQ(s0 & (own | 0x0300), 0x0200u);
	EXPECT_EQ(s1 & (own | 0x0300), 0x0100u);
	EXPECT_EQ((s1 >> 16) & 0x3fff, 704u);
	std::vector<uint8_t> got = buffer(0, 256), b;
	b = std::vector<uint8_t>(256);
	ASSERT_TRUE(ram.read_block(bufs + 0x400, b.data(), 256));
	got.insert(got.end(), b.begin(), b.end());
	b = buffer(1, 188);
	got.insert(got.end(), b.begin(), b.end());
	EXPECT_TRUE(std::equal(f.begin(), f.end(), got.begin()));
	EXPECT_EQ(get32(ring + 32) & own, own) << "third descriptor untouched";
}

// Setup frames as the host builds them: each 16-bit word twice.
std::vector<uint8_t>
perfect_setup(const std::vector<mac_address> &addrs)
{
	std::vector<uint8_t> f(192, 0xff);
	for (size_t e = 0; e < addrs.size(); e++)
		for (int w = 0; w < 3; w++)
			for (int copy = 0; copy < 2; copy++) {
				f[12 * e + 4 * w + 2 * copy] = addrs[e][2 * w];
				f[12 * e + 4 * w + 2 * copy + 1] = addrs[e][2 * w + 1];
			}
	return f;
}

std::vector<uint8_t>
hash_setup(const std::vector<mac_address> &multicast, const mac_address &self)
{
	std::vector<uint8_t> f(192, 0);
	uint16_t table[32] = {};
	table[255 / 16] |= 1 << (255 % 16);
	for (const mac_address &a : multicast) {
		unsigned bit = address_filter::address_crc(a) & 0x1ff;
		table[bit / 16] |= uint16_t(1 << (bit % 16));
	}
	for (int i = 0; i < 32; i++)
		for (int copy = 0; copy < 2; copy++) {
			f[4 * i + 2 * copy] = uint8_t(table[i]);
			f[4 * i + 2 * copy + 1] = uint8_t(table[i] >> 8);
		}
	for (int w = 0; w < 3; w++)
		for (int copy = 0; copy < 2; copy++) {
			f[156 + 4 * w + 2 * copy] = self[2 * w];
			f[156 + 4 * w + 2 * copy + 1] = self[2 * w + 1];
		}
	return f;
}

TEST_F(rx_fixture, address_filter_hits_and_misses)
{
	const mac_address other = {0x02, 0, 0, 0, 0, 9}, bcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
			  mc_in = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01},
			  mc_out = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x02};
	unsigned bit_in = address_filter::address_crc(mc_in) & 0x3f;
	ASSERT_NE(bit_in, address_filter::address_crc(mc_out) & 0x3f);
	set(bit_in < 32 ? tulip::reg_hash0 : tulip::reg_hash1, 1u << (bit_in % 32));
	// The CRC of the broadcast address lands on bit 255 of the 512-bit table.
	EXPECT_EQ(address_filter::address_crc(bcast) & 0x1ff, 255u);

	auto passes = [&](const mac_address &dst) {
		for (uint32_t i = 0; i < 3; i++)
			put32(ring + 16 * i, own);
		set(tulip::csr5, 0xffffffff);
		std::vector<uint8_t> f = frame_to(dst, 64, 0);
		nic.wire_receive(f.data(), f.size());
		return bool(reg(tulip::csr5) & tulip::st_rx_done);
	};
	struct row {
		const char *what;
		mac_address dst;
		bool regs, promisc, allmulti;
	} rows[] = {
		{"station", station, true, true, true},
		{"other unicast", other, false, true, false},
		{"broadcast", bcast, true, true, true},
		{"hashed multicast", mc_in, true, true, true},
		{"unhashed multicast", mc_out, false, true, true},
	};
	for (const row &r : rows) {
		set(tulip::csr6, tulip::mode_rx_on);
		EXPECT_EQ(passes(r.dst), r.regs) << r.what;
		set(tulip::csr6, tulip::mode_rx_on | tulip::mode_promisc);
		EXPECT_EQ(passes(r.dst), r.promisc) << r.what << " promiscuous";
		set(tulip::csr6, tulip::mode_rx_on | tulip::mode_allmulti);
		EXPECT_EQ(passes(r.dst), r.allmulti) << r.what << " all-multicast";
	}

	// Setup frames through the transmit list: perfect, then hash filtering.
	const uint32_t txr = 0x3000, sbuf = 0x4000;
	set(tulip::csr6, tulip::mode_rx_on);
	set(tulip::csr4, txr);
	set(tulip::csr6, tulip::mode_rx_on | tulip::mode_tx_on);
	auto load = [&](const std::vector<uint8_t> &f, uint32_t extra) {
		ASSERT_TRUE(ram.write_block(sbuf, f.data(), 192));
		put_desc(txr, own, eor | tx_set | tx_ic | extra | 192, sbuf, 0);
		set(tulip::csr5, 0xffffffff);
		set(tulip::csr1, 0);
		EXPECT_EQ(get32(txr), 0u);
		EXPECT_TRUE(reg(tulip::csr5) & tulip::st_tx_done);
		std::vector<uint8_t> none;
		EXPECT_FALSE(far->receive(none)) << "a setup frame is not sent";
	};
	std::vector<mac_address> list(14, mc_out);
	list[0] = mc_in;
	std::vector<uint8_t> perfect = perfect_setup(list);
	for (int w = 0; w < 3; w++)	// the station address in entry 15
		for (int copy = 0; copy < 2; copy++) {
			perfect[180 + 4 * w + 2 * copy] = other[2 * w];
			perfect[180 + 4 * w + 2 * copy + 1] = other[2 * w + 1];
		}
	list.resize(1);
	load(perfect, 0);
	EXPECT_TRUE(passes(mc_in));
	EXPECT_TRUE(passes(mc_out));
	EXPECT_TRUE(passes(other));
	EXPECT_TRUE(passes(bcast)) << "unused entries hold the broadcast address";
	EXPECT_FALSE(passes(station)) << "the setup frame replaced the register filter";

	load(hash_setup({mc_in}, other), tx_hash);
	EXPECT_TRUE(passes(mc_in));
	EXPECT_FALSE(passes(mc_out));
	EXPECT_TRUE(passes(other));
	EXPECT_TRUE(passes(bcast));
	EXPECT_FALSE(passes(station));
}

TEST_F(tulip_fixture, bad_addresses_and_malformed_descriptors_raise_bus_error)
{
	struct row {
		const char *what;
		uint32_t control, buffer, list;
	} rows[] = {
		{"buffer outside RAM", tx_fs | tx_ls | eor | 64, 0x00200000, 0x1000},
		{"buffer crossing the end of RAM", tx_fs | tx_ls | eor | 64, (1u << 20) - 32, 0x1000},
		{"list outside RAM", tx_fs | tx_ls | eor | 64, 0x8000, 0x01000000},
		{"misaligned descriptor", tx_fs | tx_ls | eor | 64, 0x8000, 0x1002},
		{"segment without a first one", tx_ls | eor | 64, 0x8000, 0x1000},
		{"setup frame of the wrong size", tx_set | eor | 96, 0x8000, 0x1000},
	};
	for (const row &r : rows) {
		nic.write(tulip::csr0, 1, 4);	// software reset
		put_desc(0x1000, own, r.control, r.buffer, 0);
		set(tulip::csr7, tulip::st_bus_error | tulip::st_abnormal);
		set(tulip::csr4, r.list);
		set(tulip::csr6, tulip::mode_tx_on);
		uint32_t s = reg(tulip::csr5);
		EXPECT_TRUE(s & tulip::st_bus_error) << r.what;
		EXPECT_EQ((s >> 23) & 7, 1u) << r.what;
		EXPECT_EQ(tx_state(), tulip::tx_stopped) << r.what;
		EXPECT_TRUE(line) << r.what;
		std::vector<uint8_t> got;
		EXPECT_FALSE(far->receive(got)) << r.what;
	}

	// Receive into a buffer outside RAM.
	nic.write(tulip::csr0, 1, 4);
	put_desc(0x2000, own, eor | 1540, 0x00300000, 0);
	program_station();
	set(tulip::csr3, 0x2000);
	set(tulip::csr6, tulip::mode_rx_on);
	std::vector<uint8_t> f = frame_to(station, 64, 0);
	nic.wire_receive(f.data(), f.size());
	EXPECT_TRUE(reg(tulip::csr5) & tulip::st_bus_error);
	EXPECT_EQ(rx_state(), tulip::rx_stopped);
	EXPECT_EQ(get32(0x2000) & own, own);
}

// The management bus exactly as the kernel drives it: every CSR9 write followed by a read.
struct mdio {
	tulip &nic;
	void out(uint32_t v)
	{
		nic.write(tulip::csr9, v, 4);
		(void)nic.read(tulip::csr9, 4);
	}
	void preamble()
	{
		for (int i = 0; i < 33; i++) {
			out(0x20000);
			out(0x30000);
		}
	}
	void bits(uint32_t value, int n)
	{
		for (int i = n - 1; i >= 0; i--) {
			uint32_t b = (value >> i) & 1;
			out(b ? 0x20000 : 0);
			out(b ? 0x30000 : 0x10000);
		}
	}
	uint16_t read(unsigned phy, unsigned reg)
	{
		preamble();
		bits(0xf6u << 10 | (phy & 31) << 5 | reg, 16);
		uint32_t acc = 0;
		for (int i = 0; i < 19; i++) {
			out(0x40000);
			acc = acc << 1 | ((nic.read(tulip::csr9, 4) & 0x80000) ? 1 : 0);
			out(0x50000);
		}
		return uint16_t((acc >> 1) & 0xffff);
	}
	void write(unsigned phy, unsigned reg, uint16_t value)
	{
		preamble();
		bits(0x50020000u | (phy & 31) << 23 | reg << 18 | value, 32);
		for (int i = 0; i < 2; i++) {
			out(0x40000);
			out(0x50000);
		}
	}
};

TEST_F(tulip_fixture, mdio_reaches_the_phy_registers_and_link_state)
{
	mdio bus{nic};
	EXPECT_EQ(bus.read(0, 2), mii_phy::id1);
	EXPECT_EQ(bus.read(0, 3), mii_phy::id2);
	EXPECT_EQ(bus.read(1, 2), 0xffffu) << "no PHY at address 1";
	uint16_t bmsr = bus.read(0, 1);
	EXPECT_EQ(bmsr & 0x0024, 0x0024u) << "link up, negotiation complete";
	EXPECT_EQ(bmsr & 0xf800, 0x7800u);

	bus.write(0, 4, 0x0061);	// advertise 10 Mbit/s only
	EXPECT_EQ(bus.read(0, 4), 0x0061u);
	EXPECT_FALSE(nic.phy().speed_100());

	// Pulling the link: link fail and link change, and the status bit latched low.
	set(tulip::csr5, 0xffffffff);
	nic.set_link(false);
	EXPECT_EQ(reg(tulip::csr5) & 0x08001010u, 0x08001000u);
	nic.set_link(true);
	EXPECT_TRUE(reg(tulip::csr5) & tulip::st_link_pass);
	EXPECT_EQ(bus.read(0, 1) & 0x0004, 0u) << "the loss is reported once";
	EXPECT_EQ(bus.read(0, 1) & 0x0004, 0x0004u);

	// No back-end: no carrier, no link.
	nic.attach(nullptr);
	EXPECT_EQ(bus.read(0, 1) & 0x0004, 0u);
	EXPECT_EQ(bus.read(0, 1) & 0x0004, 0u);
}

TEST_F(tulip_fixture, general_purpose_timer_counts_in_virtual_time)
{
	uint64_t unit = hz * 81920 / 1000000000;	// 100 Mbit/s link
	set(tulip::csr7, tulip::st_timer | tulip::st_abnormal);
	set(tulip::csr11, 0x12);
	advance(unit * 9);
	EXPECT_EQ(reg(tulip::csr11) & 0xffff, 9u);
	EXPECT_FALSE(reg(tulip::csr5) & tulip::st_timer);
	advance(unit * 9);
	EXPECT_TRUE(reg(tulip::csr5) & tulip::st_timer);
	EXPECT_TRUE(line);
	EXPECT_EQ(reg(tulip::csr11) & 0xffff, 0u) << "one-shot";

	// Continuous mode fires again.
	set(tulip::csr5, tulip::st_timer);
	set(tulip::csr11, 0x10000 | 4);
	for (int i = 0; i < 3; i++) {
		advance(unit * 4);
		EXPECT_TRUE(reg(tulip::csr5) & tulip::st_timer) << i;
		set(tulip::csr5, tulip::st_timer);
	}
	set(tulip::csr11, 0);
	advance(unit * 8);
	EXPECT_FALSE(reg(tulip::csr5) & tulip::st_timer);
}

TEST(tulip_pair, two_controllers_on_one_socket_pair)
{
	bus ram{1u << 20};
	board::clock clk;
	auto p = socket_backend::make_pair();
	tulip a{ram, clk, nullptr, hz}, b{ram, clk, nullptr, hz};
	a.attach(p.first.get());
	b.attach(p.second.get());
	// b receives into 0x2000, a sends from 0x1000.
	uint32_t v;
	auto put = [&](uint32_t at, uint32_t x) { ASSERT_TRUE(ram.write_block(at, &x, 4)); };
	put(0x2000, own), put(0x2004, eor | 1540), put(0x2008, 0x10000), put(0x200c, 0);
	b.write(tulip::csr3, 0x2000, 4);
	b.write(tulip::csr6, tulip::mode_rx_on | tulip::mode_promisc, 4);
	std::vector<uint8_t> f(80, 0x5a);
	ASSERT_TRUE(ram.write_block(0x8000, f.data(), 80));
	put(0x1000, own), put(0x1004, eor | tx_fs | tx_ls | 80), put(0x1008, 0x8000), put(0x100c, 0);
	a.write(tulip::csr4, 0x1000, 4);
	a.write(tulip::csr6, tulip::mode_tx_on, 4);
	while (clk.next_deadline() <= hz / 1000) {
		clk.cycles = std::max(clk.cycles, clk.next_deadline());
		clk.run_due();
	}
	ASSERT_TRUE(ram.read_block(0x2000, &v, 4));
	EXPECT_EQ(v, 0x0300u | 84u << 16);
	a.attach(nullptr);
	b.attach(nullptr);
}

} // namespace

// Each injected receive fault marks exactly one delivered frame, in the order queued; a frame
// missed for want of room leaves the fault for the next one delivered.
TEST_F(rx_fixture, receive_faults_mark_one_frame_each_in_order)
{
	struct {
		const char *command;
		uint32_t status_bits;	// low 16 bits of the last descriptor's status
		uint32_t length;	// its length field; 0: the frame's own (64 + 4)
	} cases[] = {
		{"rx-fault 0x0001", 0x0301, 0},		{"rx-fault 0x0002", 0x0302, 0},
		{"rx-fault 0x0800", 0x0b00, 0},		{"rx-fault 0x4000", 0x4300, 0},
		{"rx-fault 0 length 2", 0x0300, 2},	{"rx-fault 0x8002 length 3", 0x8302, 3},
		{nullptr, 0x0300, 0},
	};
	for (auto &c : cases) {
		if (c.command) {
			EXPECT_EQ(tulip_fault_command(nic, c.command).substr(0, 2), "ok") << c.command;
		}
	}
	EXPECT_EQ(nic.rx_faults_pending(), 6u);
	uint32_t n = 0;
	for (auto &c : cases) {
		uint32_t slot = ring + 16 * (n % 3);
		far_send(frame_to(station, 64, uint8_t(n)));
		wait_poll();
		uint32_t st = get32(slot);
		const char *what = c.command ? c.command : "no fault";
		EXPECT_EQ(st & own, 0u) << what;
		EXPECT_EQ(st & 0xffff, c.status_bits) << what;
		EXPECT_EQ((st >> 16) & 0x3fff, c.length ? c.length : 68u) << what;
		put32(slot, own);
		n++;
	}

	tulip_fault_command(nic, "rx-fault 0x0002");
	for (uint32_t i = 0; i < 3; i++)
		put32(ring + 16 * i, 0);
	// 30 frames of 68 bytes fill the FIFO and the 31st is missed; it takes no fault, and
	// the first frame that waited takes it when delivered.
	for (int i = 0; i < 31; i++)
		far_send(frame_to(station, 64, 9));
	advance(hz / 100);
	EXPECT_EQ(reg(tulip::csr8), 1u);
	EXPECT_EQ(nic.rx_faults_pending(), 1u) << "a missed frame takes no fault";
	put32(ring + 16 * (n % 3), own);
	set(tulip::csr2, 0);
	EXPECT_EQ(get32(ring + 16 * (n % 3)) & 0xffff, 0x0302u);
	EXPECT_EQ(nic.rx_faults_pending(), 0u);
}

TEST_F(tulip_fixture, malformed_fault_commands_are_refused_and_change_nothing)
{
	for (const char *bad : {"rx-fault", "rx-fault 0x0100", "rx-fault 0x80000000",
				"rx-fault 0x10000", "rx-fault 2x", "rx-fault 0x2 length 16384",
				"rx-fault 0x2 size 4", "rx-fault 0x2 length", "unplug now", "wedge",
				"storm 0x8", "storm 0 5", "storm 0x8000 5", "storm 0x8 -1", ""}) {
		EXPECT_EQ(tulip_fault_command(nic, bad).substr(0, 7), "error: ") << bad;
	}
	EXPECT_EQ(nic.rx_faults_pending(), 0u);
	EXPECT_FALSE(nic.unplugged());
}

// An unplugged controller reads as all ones at every offset and width, takes no writes,
// does no DMA and drops its interrupt; plugged back it is as after power-on.
TEST_F(rx_fixture, unplugged_controller_reads_all_ones_and_does_nothing)
{
	set(tulip::csr7, tulip::st_rx_done | tulip::st_normal | tulip::st_timer | tulip::st_abnormal);
	far_send(frame_to(station, 64, 1));
	wait_poll();
	ASSERT_TRUE(line);
	put32(ring, own);
	set(tulip::csr11, 0x10000 | 2);

	EXPECT_EQ(tulip_fault_command(nic, "unplug"), "ok unplug");
	EXPECT_FALSE(line);
	for (uint32_t off = 0; off < tulip::window_size; off += 4) {
		EXPECT_EQ(nic.read(off, 4), 0xffffffffu) << off;
		EXPECT_EQ(nic.read(off + 2, 2), 0xffffu) << off;
		EXPECT_EQ(nic.read(off + 1, 1), 0xffu) << off;
	}
	set(tulip::csr5, 0xffffffff);
	set(tulip::csr6, 0);
	far_send(frame_to(station, 64, 2));
	wait_poll();
	advance(hz / 100);
	EXPECT_EQ(get32(ring), own) << "no DMA";
	EXPECT_FALSE(line) << "no interrupt, the timer is dead too";
	irq_rises = 0;

	EXPECT_EQ(tulip_fault_command(nic, "plug"), "ok plug");
	EXPECT_EQ(reg(tulip::csr6), 0u);
	EXPECT_EQ(reg(tulip::csr7), 0u);
	EXPECT_EQ(reg(tulip::csr3), 0u);
	EXPECT_EQ(rx_state(), tulip::rx_stopped);
	EXPECT_EQ(irq_rises, 0);
}

// Pulling the cable by command: the PHY's link drops (latched) and link fail is raised,
// a frame sent ends with carrier lost and reaches nobody, a frame the peer sends meanwhile
// is lost, and after the cable is back both directions work again.
TEST_F(rx_fixture, a_pulled_cable_loses_frames_both_ways_until_it_is_back)
{
	mdio bus{nic};
	const uint32_t tx_ring = 0x1000, buf = 0x8000;
	std::vector<uint8_t> out = frame_to({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 100, 7);
	ASSERT_TRUE(ram.write_block(buf, out.data(), uint32_t(out.size())));
	put_desc(tx_ring, 0, eor, 0, 0);
	set(tulip::csr4, tx_ring);
	set(tulip::csr6, tulip::mode_rx_on | tulip::mode_tx_on);
	auto send_one = [&] {
		put_desc(tx_ring, own, tx_fs | tx_ls | eor | uint32_t(out.size()), buf, 0);
		set(tulip::csr1, 0);
		return get32(tx_ring);
	};
	set(tulip::csr5, 0xffffffff);

	EXPECT_EQ(tulip_fault_command(nic, "cable off"), "ok cable off, no link");
	EXPECT_EQ(reg(tulip::csr5) & 0x08001010u, 0x08001000u);
	EXPECT_EQ(bus.read(0, 1) & 0x0004, 0u);
	EXPECT_EQ(send_one(), 0x8c00u) << "error summary, carrier lost, no carrier";
	std::vector<uint8_t> got;
	EXPECT_FALSE(far->receive(got));
	far_send(frame_to(station, 64, 1));
	wait_poll();
	EXPECT_EQ(get32(ring), own) << "nothing arrives over a pulled cable";

	// A frame sent while the cable was out is not delivered once it is back.
	far_send(frame_to(station, 64, 2));
	EXPECT_EQ(tulip_fault_command(nic, "cable on"), "ok cable on, link up");
	EXPECT_TRUE(reg(tulip::csr5) & tulip::st_link_pass);
	EXPECT_EQ(bus.read(0, 1) & 0x0004, 0x0004u) << "the loss was read while the cable was out";
	wait_poll();
	EXPECT_EQ(get32(ring), own);
	send_one();
	wait_wire();
	EXPECT_EQ(get32(tx_ring), 0u) << "the frame left once its wire time passed";
	ASSERT_TRUE(far->receive(got));
	EXPECT_EQ(got, out);
	far_send(frame_to(station, 64, 3));
	wait_poll();
	EXPECT_EQ(get32(ring) & (own | 0xffff), 0x0300u);
	EXPECT_EQ(buffer(0, 64), frame_to(station, 64, 3));

	// Without a back-end there is no link to come back.
	nic.attach(nullptr);
	EXPECT_EQ(tulip_fault_command(nic, "cable on"), "ok cable on, no link");
	for (const char *bad : {"cable", "cable out", "cable on now"})
		EXPECT_EQ(tulip_fault_command(nic, bad), "error: cable off or cable on") << bad;
}

// A wedged transmitter holds its descriptor owned and silent through any number of poll
// demands; stopping the transmit process (or a reset) clears it, and restarting sends the
// frame it held.
TEST_F(tulip_fixture, wedged_transmitter_completes_nothing_until_stopped)
{
	const uint32_t ring = 0x1000, buf = 0x8000;
	std::vector<uint8_t> f = frame_to({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 100, 3);
	ASSERT_TRUE(ram.write_block(buf, f.data(), uint32_t(f.size())));
	put_desc(ring, 0, tx_ic | tx_fs | tx_ls | 100, buf, 0);
	put_desc(ring + 16, 0, eor, 0, 0);
	set(tulip::csr4, ring);
	set(tulip::csr6, tulip::mode_tx_on);
	set(tulip::csr5, 0xffffffff);
	EXPECT_EQ(tulip_fault_command(nic, "wedge-tx"), "ok wedge-tx");

	put32(ring, own);
	std::vector<uint8_t> got;
	for (int i = 0; i < 5; i++) {
		set(tulip::csr1, 0);
		advance(hz / 1000);
	}
	EXPECT_EQ(get32(ring), own);
	EXPECT_FALSE(far->receive(got));
	EXPECT_EQ(reg(tulip::csr5) & (tulip::st_tx_done | tulip::st_tx_unavail), 0u);
	EXPECT_EQ(tx_state(), tulip::tx_waiting_end);

	set(tulip::csr6, 0);
	EXPECT_EQ(tx_state(), tulip::tx_stopped);
	set(tulip::csr6, tulip::mode_tx_on);
	ASSERT_TRUE(far->receive(got));
	EXPECT_EQ(got, f);
	EXPECT_EQ(get32(ring), own) << "until the frame has left";
	wait_wire();
	EXPECT_EQ(get32(ring), 0u);
	EXPECT_TRUE(reg(tulip::csr5) & tulip::st_tx_done);

	// A software reset clears it as well.
	tulip_fault_command(nic, "wedge-tx");
	set(tulip::csr0, 1);
	set(tulip::csr4, ring);
	put32(ring, own);
	set(tulip::csr6, tulip::mode_tx_on);
	EXPECT_TRUE(far->receive(got));
	wait_wire();
	EXPECT_EQ(get32(ring), 0u);
}

// A storm's causes survive exactly the given number of clears, with the interrupt line up
// for as long as they are enabled; a reset ends it.
TEST_F(tulip_fixture, storm_causes_return_after_each_clear_until_spent)
{
	set(tulip::csr7, 0x0008 | tulip::st_abnormal);
	EXPECT_EQ(tulip_fault_command(nic, "storm 0x0008 3"), "ok storm");
	for (int i = 0; i < 4; i++) {
		EXPECT_TRUE(reg(tulip::csr5) & 0x0008) << i;
		EXPECT_TRUE(line) << i;
		set(tulip::csr5, 0x0800f7ba);
	}
	EXPECT_FALSE(reg(tulip::csr5) & 0x0008);
	EXPECT_FALSE(line);

	tulip_fault_command(nic, "storm 0x0008 100");
	set(tulip::csr0, 1);
	set(tulip::csr5, 0xffffffff);
	EXPECT_FALSE(reg(tulip::csr5) & 0x0008) << "a reset ends the storm";
}
