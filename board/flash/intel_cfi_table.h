// What the Intel/Sharp command-set flash chip tells software about itself: the identifier
// words and the Common Flash Interface query of a 64 Mbit chip in x16 mode with 64 uniform
// 128 KiB blocks, a 32-byte write buffer, erase and program suspend and instant individual
// block locking.
//
// In query mode the chip answers the byte of this table at word address N (address lines
// above bit 7 ignored) in the low half of the data bus. The layout from word 0x10 is the one
// fixed by the CFI standard; the primary extended ("PRI") table, version 1.1, sits at word
// 0x31 where the query's pointer says.
#pragma once

#include <array>
#include <cstdint>

namespace board::intel_cfi {

constexpr uint32_t chip_bytes = 8u << 20;
constexpr uint32_t block_bytes = 128u << 10;
constexpr uint32_t block_count = chip_bytes / block_bytes;
constexpr uint32_t buffer_bytes = 32;
constexpr uint32_t buffer_words = buffer_bytes / 2;

// Identifier mode: words 0 and 1 of the chip, word 2 of every block its lock status.
constexpr uint16_t manufacturer_id = 0x0089;
constexpr uint16_t device_id = 0x0017;
constexpr uint32_t lock_status_word = 2;

// Typical operation times, the exponents the query reports.
constexpr unsigned word_program_log2_us = 4;		// 16 us
constexpr unsigned buffer_program_log2_us = 7;		// 128 us
constexpr unsigned block_erase_log2_ms = 10;		// 1 s
constexpr unsigned chip_size_log2 = 23;
constexpr unsigned buffer_size_log2 = 5;

// Extended-table feature bits.
constexpr uint32_t feature_erase_suspend = 1u << 1;
constexpr uint32_t feature_program_suspend = 1u << 2;
constexpr uint32_t feature_instant_locking = 1u << 5;
constexpr uint32_t features = feature_erase_suspend | feature_program_suspend |
			      feature_instant_locking;

constexpr uint32_t query_words = 0x50;
constexpr uint32_t query_start = 0x10;			// "QRY"
constexpr uint32_t primary_table = 0x31;		// "PRI"
constexpr uint32_t primary_table_bytes = 21;		// 19 fixed + burst read information

constexpr std::array<uint8_t, query_words>
make_query()
{
	std::array<uint8_t, query_words> q{};
	const uint8_t table[] = {
		'Q', 'R', 'Y',
		0x01, 0x00,		// primary command set: Intel/Sharp extended
		uint8_t(primary_table), 0x00,
		0x00, 0x00,		// no alternate command set
		0x00, 0x00,
		0x27, 0x36,		// Vcc 2.7-3.6 V
		0x00, 0x00,		// no Vpp pin
		word_program_log2_us, buffer_program_log2_us,
		block_erase_log2_ms, 0x00,	// no chip erase
		0x04, 0x04, 0x04, 0x00,	// maxima: 16 times typical
		chip_size_log2,
		0x02, 0x00,		// x8/x16 interface
		buffer_size_log2, 0x00,
		0x01,			// one erase region:
		uint8_t(block_count - 1), uint8_t((block_count - 1) >> 8),
		uint8_t(block_bytes / 256), uint8_t((block_bytes / 256) >> 8),
	};
	for (unsigned i = 0; i < sizeof table; i++)
		q[query_start + i] = table[i];
	const uint8_t pri[primary_table_bytes] = {
		'P', 'R', 'I', '1', '1',
		uint8_t(features), uint8_t(features >> 8), uint8_t(features >> 16),
		uint8_t(features >> 24),
		0x01,		// programming allowed while an erase is suspended
		0x01, 0x00,	// block status register: lock bit
		0x33,		// Vcc optimum 3.3 V
		0x00,		// no Vpp
		0x01,		// one protection register field,
		0x80, 0x00,	// at word 0x80,
		0x03, 0x03,	// 8 factory and 8 user bytes
		0x03,		// 8-byte page reads
		0x00,		// no synchronous read configurations follow
	};
	for (unsigned i = 0; i < sizeof pri; i++)
		q[primary_table + i] = pri[i];
	return q;
}

constexpr std::array<uint8_t, query_words> query = make_query();

// Offsets the CFI standard fixes (query word = 0x10 + field offset).
static_assert(query[0x10] == 'Q' && query[0x11] == 'R' && query[0x12] == 'Y');
static_assert(query[0x13] == 0x01 && query[0x15] == primary_table);
static_assert(query[0x1f] == word_program_log2_us && query[0x20] == buffer_program_log2_us);
static_assert(query[0x21] == block_erase_log2_ms && query[0x27] == chip_size_log2);
static_assert(query[0x2a] == buffer_size_log2 && query[0x2c] == 1);
static_assert((uint32_t(query[0x2d] | query[0x2e] << 8) + 1) * 256u *
		      uint32_t(query[0x2f] | query[0x30] << 8) == 1u << chip_size_log2,
	      "the erase region must cover the chip");
static_assert(query_start + 29 + 4 * 1 <= primary_table, "query runs into the PRI table");
static_assert(primary_table + primary_table_bytes <= query_words);
// The PRI layout: version at 3-4, features at 5, protection fields at 14, extra data at 19.
static_assert(query[primary_table] == 'P' && query[primary_table + 3] == '1');
static_assert(query[primary_table + 5] == features && query[primary_table + 14] == 1);
static_assert(query[primary_table + 19 + 1] == 0, "burst read information: no more bytes");
static_assert(1u << chip_size_log2 == chip_bytes && 1u << buffer_size_log2 == buffer_bytes);

} // namespace board::intel_cfi
