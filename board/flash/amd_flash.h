// The board's NOR flash: one AMD-compatible 8 MiB chip in x16 mode on the 16-bit bus (window
// at physical 0x10000000; identification and geometry in cfi_table.h).
//
// Software talks to the chip in command cycles: bus writes whose low byte is the command, at
// word addresses of which the chip decodes the low 11 bits (0x555 and 0x2aa are the unlock
// addresses). Reads give the array, or the status while an operation runs.
//
//   reset            F0 at any address (also ends autoselect and query mode)
//   autoselect       AA@555 55@2AA 90@555; then word 0 manufacturer, 1 device, 0e/0f more id
//   CFI query        98@x55 (from read array or autoselect)
//   word program     AA@555 55@2AA A0@555 data@address
//   buffer program   AA@555 55@2AA 25@sector, count-1@sector, count words within one 32-byte
//                    page, 29@sector; anything else aborts (reset then needs AA 55 F0)
//   sector erase     AA@555 55@2AA 80@555 AA@555 55@2AA 30@sector
//   chip erase       AA@555 55@2AA 80@555 AA@555 55@2AA 10@555
//   erase suspend    B0 during a sector erase; resume: 30 at any address
// A cycle that does not continue a sequence drops the chip back to read array.
//
// Status (low byte, high byte 0), read anywhere while busy:
//   DQ7  program: the complement of bit 7 of the data; erase: 0; suspended sector: 1
//   DQ6  toggles on every read while busy (steady when done or suspended)
//   DQ5  the operation failed (exceeded its limits); the chip stays so until reset
//   DQ3  an erase runs
//   DQ2  toggles on reads of the sector being erased (or erase-suspended)
//   DQ1  a buffer program was aborted
// Program and erase take their typical time in the board's virtual time. Programming only
// clears bits; asking for a 0 to become 1 fails with DQ5, like the real part.
#pragma once

#include <cstdint>
#include <vector>

#include "nor_flash.h"

namespace board {

class amd_flash : public nor_flash {
public:
	amd_flash(clock &time, uint64_t cpu_hz);

	static constexpr uint16_t dq7 = 0x80, dq6 = 0x40, dq5 = 0x20, dq3 = 0x08, dq2 = 0x04,
				  dq1 = 0x02;

private:
	enum class mode { read_array, autoselect, query, buffer_load, buffer_abort, busy, failed };
	struct erase_job {
		bool active = false, whole = false, suspended = false, fails = false;
		uint32_t sector = 0;
		uint64_t remaining = 0;		// cycles left while suspended
	};
	struct program_job {
		bool active = false, fails = false;
		word_list words;
	};

	uint16_t read_word(uint32_t w) override;
	void write_word(uint32_t w, uint16_t v) override;
	void command(uint32_t w, uint16_t v);
	void buffer_cycle(uint32_t w, uint16_t v);
	void abort_cycle(uint32_t w, uint8_t c);
	uint16_t busy_status(uint32_t w);
	bool in_erase(uint32_t w) const;

	void start_program(word_list words, unsigned log2_us);
	void start_erase(bool whole, uint32_t sector);
	void suspend_erase();
	void resume_erase();
	void finish_program();
	void finish_erase();
	void after_busy(bool failed);

	mode state = mode::read_array;
	unsigned step = 0;		// unlock cycles of the sequence so far
	bool toggle6 = false, toggle2 = false;
	bool status_erase = false;	// what the busy/failed status describes
	uint16_t status_data = 0;
	program_job program;
	erase_job erase;
	clock::event_id done_event = 0;
	uint64_t done_at = 0;

	// Write-buffer load.
	uint32_t buffer_sector = 0;
	int buffer_left = -1;		// words still to come; -1 before the count
	bool buffer_paged = false;
	uint32_t buffer_page = 0;
	word_list buffer;
};

} // namespace board
