// The board's alternative NOR flash: an Intel/Sharp command-set 8 MiB chip in x16 mode on the
// 16-bit bus (identification and geometry in intel_cfi_table.h).
//
// Commands are single bus writes whose low byte is the command, at any address inside the
// block they concern; no unlock cycles.
//
//   FF  read array           70  read status          50  clear status (bits 5, 4, 3, 1)
//   90  read identifier: word 0 manufacturer, 1 device, word 2 of a block its lock status
//   98  CFI query
//   40 or 10, then data@address                 word program
//   E8@block, count-1@block, count words within one 32-byte page, D0@block   buffer program
//   20@block, D0@block                          block erase
//   B0  suspend the running program or erase;   D0  resume (a suspended program first)
//   60@block, then 01 (lock) or D0 (unlock)     block lock bits, effective at once
// Unknown commands put the chip in read array (the AMD-style probe cycles land here).
//
// Status register (low byte, high byte 0):
//   SR.7 ready: the write state machine is idle or suspended
//   SR.6 erase suspended            SR.2 program suspended
//   SR.5 erase error                SR.4 program error (both: improper command sequence)
//   SR.3 programming voltage error (never: there is no Vpp pin)
//   SR.1 the operation hit a locked block (with SR.4 or SR.5); nothing was changed
// The error bits stay until clear status. While the state machine runs every read gives the
// status; after a program, erase or lock command the chip reads status until FF.
//
// Program and erase take their typical time in the board's virtual time. Programming clears
// bits only; a 1 over a 0 stays 0 without an error (the chip verifies only the bits it
// programs). Lock bits are volatile: every block is unlocked at power-on.
#pragma once

#include <cstdint>
#include <vector>

#include "nor_flash.h"

namespace board {

class intel_flash : public nor_flash {
public:
	intel_flash(clock &time, uint64_t cpu_hz);

	static constexpr uint8_t sr_ready = 0x80, sr_erase_suspended = 0x40,
				 sr_erase_error = 0x20, sr_program_error = 0x10,
				 sr_vpp_error = 0x08, sr_program_suspended = 0x04, sr_locked = 0x02;

private:
	enum class mode { array, status, identifier, query };
	// The second (or later) cycle the chip waits for.
	enum class pending { none, program, buffer_count, buffer_data, buffer_confirm, erase, lock };
	struct job {
		bool active = false, suspended = false, fails = false;
		uint64_t done_at = 0, remaining = 0;	// remaining: cycles left while suspended
		clock::event_id event = 0;
	};

	uint16_t read_word(uint32_t w) override;
	void write_word(uint32_t w, uint16_t v) override;
	void command(uint32_t w, uint8_t c);
	void busy_command(uint8_t c);
	void second_cycle(uint32_t w, uint16_t v);
	void buffer_word(uint32_t w, uint16_t v);
	uint16_t identifier(uint32_t w) const;
	uint8_t status() const;
	bool busy() const;
	bool refused(uint32_t block, uint8_t error_bit);
	void sequence_error();

	void start_program(word_list words, unsigned log2_us);
	void start_erase(uint32_t block);
	void run(job &j, uint64_t cycles, void (intel_flash::*finish)());
	void suspend(job &j);
	void finish_program();
	void finish_erase();

	mode reads = mode::array;
	pending next = pending::none;
	uint8_t errors = 0;
	job program, erase;
	word_list program_words;
	uint32_t erase_block = 0;

	// Write-buffer load.
	uint32_t buffer_block = 0, buffer_page = 0;
	unsigned buffer_left = 0;
	word_list buffer;

	std::vector<bool> locks;
};

} // namespace board
