// What every NOR flash chip model of the board shares: the cell array behind the 16-bit bus
// window, the host file that keeps it, the physics of the cells and the injected faults.
//
// A chip model decodes its own command set in read_word/write_word; this base splits bus
// accesses into 16-bit bus cycles and gives it the cell operations. Erasing sets every bit of
// a block to one; programming can only clear bits (the cells end as old contents AND data).
// Program and erase finish through the model, which asks program_may_finish() or
// erase_may_finish() first: an injected power cut strikes while an operation runs, leaves it
// half done and tells the board (on_power_lost); after it nothing finishes any more.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../bus.h"
#include "../clock.h"
#include "flash_backing.h"

namespace board {

class nor_flash : public device {
public:
	using word_list = std::vector<std::pair<uint32_t, uint16_t>>;	// word address, data

	nor_flash(clock &time, uint64_t cpu_hz, uint32_t bytes);

	// Keeps the contents in path from now on (see flash_backing.h); false with a message.
	[[nodiscard]] bool attach_file(const std::string &path, std::string &error);
	// Starts from these contents, kept in memory only (a replayed run's flash); a shorter
	// image leaves the rest erased.
	void load_contents(const std::vector<uint8_t> &bytes);

	uint32_t read(uint32_t offset, unsigned size) override;
	void write(uint32_t offset, uint32_t value, unsigned size) override;

	// Fault injection for tests: the next program or erase runs its time and then fails
	// with the chip's error status, changing nothing.
	void fail_next_program() { fail_program = true; }
	void fail_next_erase() { fail_erase = true; }
	// A worn spot: every program of the word holding byte offset (and every erase of the
	// block holding it) fails like an injected fault, for as long as the board runs.
	void fail_program_at(uint32_t offset) { worn_program = offset / 2, worn_programs = true; }
	void fail_erase_at(uint32_t offset) { worn_erase = offset, worn_erases = true; }
	// Power cut once n program/erase operations have finished. The power goes in the middle
	// of the next one: a program leaves the first half of its words programmed (none of a
	// single word), an erase the first half of its block erased and the rest as it was.
	// Nothing finishes after that; the file keeps exactly those cells.
	void power_cut_after(uint64_t n) { cut_after = n, cut = true; }
	// Called once, when the power goes.
	void on_power_lost(std::function<void()> f) { power_lost = std::move(f); }
	uint64_t finished_operations() const { return finished; }
	// Operations started (a buffer program is one program), failed ones included.
	uint64_t programs_started() const { return programs; }
	uint64_t erases_started() const { return erases; }

protected:
	virtual uint16_t read_word(uint32_t w) = 0;
	virtual void write_word(uint32_t w, uint16_t v) = 0;

	uint16_t array_word(uint32_t w) const;
	// Programs the words (old AND data) and stores them; false when some bit was asked to
	// rise, which the cells cannot do.
	bool program_cells(const word_list &words);
	void erase_cells(uint32_t start, uint32_t len);

	// Counts the operation starting now; true when an injected fault makes it fail.
	bool begin_program(const word_list &words);
	bool begin_erase(uint32_t start, uint32_t len);
	// Whether the operation may finish (the power is on); counts it when so. The operation
	// the power goes in is left half done.
	bool program_may_finish(const word_list &words);
	bool erase_may_finish(uint32_t start, uint32_t len);
	uint64_t cycles_for_us(uint64_t us) const;

	clock &time;

private:
	void persist(uint32_t offset, uint32_t len);
	bool power_on();
	void power_goes(const std::function<void()> &half_done);

	uint64_t hz;
	std::vector<uint8_t> cells;
	flash_backing backing;
	bool backed = false;
	bool fail_program = false, fail_erase = false, cut = false, lost = false;
	bool worn_programs = false, worn_erases = false;
	uint32_t worn_program = 0, worn_erase = 0;	// word address, byte offset
	uint64_t cut_after = 0, finished = 0, programs = 0, erases = 0;
	std::function<void()> power_lost;
};

} // namespace board
