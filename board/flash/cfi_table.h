// What the board's flash chip tells software about itself: the autoselect identification and
// the Common Flash Interface query table of an AMD-compatible 64 Mbit chip in x16 mode with
// 128 uniform 64 KiB sectors, a 32-byte write buffer and erase suspend.
//
// In query mode the chip answers the byte of this table at word address N (the address lines
// above bit 7 are ignored) in the low half of the data bus, 0 in the high half. The layout from
// word 0x10 is the one fixed by the CFI standard; the primary (AMD) extended table sits at
// word 0x40, where the query's pointer says.
#pragma once

#include <array>
#include <cstdint>

namespace board::cfi {

constexpr uint32_t chip_bytes = 8u << 20;
constexpr uint32_t sector_bytes = 64u << 10;
constexpr uint32_t sector_count = chip_bytes / sector_bytes;
constexpr uint32_t buffer_bytes = 32;			// one write-buffer page
constexpr uint32_t buffer_words = buffer_bytes / 2;

// Autoselect words (word address within any sector, low 8 bits).
constexpr uint16_t manufacturer_id = 0x0001;
constexpr uint16_t device_id = 0x227e;			// "extended id follows at 0x0e/0x0f"
constexpr uint16_t device_id_2 = 0x220c, device_id_3 = 0x2201;

// Typical operation times, the exponents the query reports.
constexpr unsigned word_program_log2_us = 4;		// 16 us
constexpr unsigned buffer_program_log2_us = 7;		// 128 us
constexpr unsigned sector_erase_log2_ms = 9;		// 512 ms
constexpr unsigned chip_erase_log2_ms = 16;		// 65.5 s, 128 sectors
constexpr unsigned chip_size_log2 = 23;
constexpr unsigned buffer_size_log2 = 5;

constexpr uint32_t query_words = 0x50;
constexpr uint32_t query_start = 0x10;			// "QRY"
constexpr uint32_t primary_table = 0x40;		// "PRI"

constexpr std::array<uint8_t, query_words>
make_query()
{
	std::array<uint8_t, query_words> q{};
	const uint8_t table[] = {
		'Q', 'R', 'Y',
		0x02, 0x00,		// primary command set: AMD/Fujitsu standard
		uint8_t(primary_table), 0x00,
		0x00, 0x00,		// no alternate command set
		0x00, 0x00,
		0x27, 0x36,		// Vcc 2.7-3.6 V
		0x00, 0x00,		// no Vpp pin
		word_program_log2_us, buffer_program_log2_us,
		sector_erase_log2_ms, chip_erase_log2_ms,
		0x03, 0x03, 0x03, 0x03,	// maxima: 8 times typical
		chip_size_log2,
		0x02, 0x00,		// x8/x16 interface
		buffer_size_log2, 0x00,
		0x01,			// one erase region:
		uint8_t(sector_count - 1), uint8_t((sector_count - 1) >> 8),
		uint8_t(sector_bytes / 256), uint8_t((sector_bytes / 256) >> 8),
	};
	for (unsigned i = 0; i < sizeof table; i++)
		q[query_start + i] = table[i];
	const uint8_t pri[] = {
		'P', 'R', 'I', '1', '3',
		0x10,	// silicon revision; address-sensitive unlock required
		0x02,	// erase suspend: read and program
		0x01,	// sector protect
		0x00,	// no temporary unprotect
		0x08,	// protect scheme
		0x00,	// no simultaneous operation
		0x00,	// no burst mode
		0x02,	// 8-word page mode
		0xb5, 0xc5,	// acceleration supply 11.5-12.5 V
		0x04,	// uniform sectors
	};
	for (unsigned i = 0; i < sizeof pri; i++)
		q[primary_table + i] = pri[i];
	return q;
}

constexpr std::array<uint8_t, query_words> query = make_query();

// Offsets the CFI standard fixes (query word = 0x10 + field offset).
static_assert(query[0x10] == 'Q' && query[0x11] == 'R' && query[0x12] == 'Y');
static_assert(query[0x13] == 0x02 && query[0x15] == primary_table);
static_assert(query[0x1f] == word_program_log2_us && query[0x20] == buffer_program_log2_us);
static_assert(query[0x21] == sector_erase_log2_ms && query[0x27] == chip_size_log2);
static_assert(query[0x2a] == buffer_size_log2 && query[0x2c] == 1);
static_assert((uint32_t(query[0x2d] | query[0x2e] << 8) + 1) * 256u *
		      uint32_t(query[0x2f] | query[0x30] << 8) == 1u << chip_size_log2,
	      "the erase region must cover the chip");
static_assert(query_start + 29 + 4 * 1 <= primary_table, "query runs into the PRI table");
static_assert(query[primary_table] == 'P' && query[primary_table + 15] == 0x04);
static_assert(1u << chip_size_log2 == chip_bytes && 1u << buffer_size_log2 == buffer_bytes);

} // namespace board::cfi
