// The Intel/Sharp command-set flash chip: command decoding, the status register and timed
// operations (see intel_flash.h).
#include "intel_flash.h"

#include "intel_cfi_table.h"

namespace board {

namespace {

constexpr uint32_t block_words = intel_cfi::block_bytes / 2;

uint32_t
block_of(uint32_t w)
{
	return w / block_words;
}

} // namespace

intel_flash::intel_flash(clock &t, uint64_t cpu_hz)
	: nor_flash(t, cpu_hz, intel_cfi::chip_bytes), locks(intel_cfi::block_count, false)
{
}

// The state machine runs a program (not suspended), or an erase with no program on top.
bool
intel_flash::busy() const
{
	if (program.active)
		return !program.suspended;
	return erase.active && !erase.suspended;
}

uint8_t
intel_flash::status() const
{
	uint8_t s = errors;
	if (!busy())
		s |= sr_ready;
	if (erase.suspended)
		s |= sr_erase_suspended;
	if (program.suspended)
		s |= sr_program_suspended;
	return s;
}

uint16_t
intel_flash::identifier(uint32_t w) const
{
	switch (w % block_words) {
	case 0: return intel_cfi::manufacturer_id;
	case 1: return intel_cfi::device_id;
	case intel_cfi::lock_status_word: return locks[block_of(w)] ? 1 : 0;
	default: return 0;
	}
}

// One partition: while the state machine runs the array cannot be read, only the status.
uint16_t
intel_flash::read_word(uint32_t w)
{
	if (busy())
		return status();
	switch (reads) {
	case mode::status:
		return status();
	case mode::identifier:
		return identifier(w);
	case mode::query:
		return (w & 0xff) < intel_cfi::query_words ? intel_cfi::query[w & 0xff] : 0;
	case mode::array:
		break;
	}
	return array_word(w);
}

void
intel_flash::write_word(uint32_t w, uint16_t v)
{
	if (next != pending::none)
		second_cycle(w, v);
	else if (busy())
		busy_command(uint8_t(v));
	else
		command(w, uint8_t(v));
}

// While busy the chip hears only read status, suspend and read array (the last one takes
// effect when the operation ends).
void
intel_flash::busy_command(uint8_t c)
{
	if (c == 0x70) {
		reads = mode::status;
	} else if (c == 0xff) {
		reads = mode::array;
	} else if (c == 0xb0) {
		suspend(program.active ? program : erase);
		reads = mode::status;
	}
}

void
intel_flash::sequence_error()
{
	errors |= sr_program_error | sr_erase_error;
	reads = mode::status;
	next = pending::none;
	buffer.clear();
}

void
intel_flash::command(uint32_t w, uint8_t c)
{
	switch (c) {
	case 0xff: reads = mode::array; return;
	case 0x70: reads = mode::status; return;
	case 0x50: errors = 0; return;
	case 0x90: reads = mode::identifier; return;
	case 0x98: reads = mode::query; return;
	case 0xd0:
		// Resume: a program suspended inside an erase suspend comes back first.
		if (program.suspended)
			run(program, program.remaining, &intel_flash::finish_program);
		else if (erase.suspended)
			run(erase, erase.remaining, &intel_flash::finish_erase);
		reads = mode::status;
		return;
	case 0xb0:
		return;		// nothing runs
	case 0x40:
	case 0x10:
	case 0xe8:
	case 0x20:
	case 0x60:
		break;
	default:
		reads = mode::array;
		return;
	}
	// Under a suspended program nothing new starts; under a suspended erase only programs.
	if (program.active || (erase.active && (c == 0x20 || c == 0x60)))
		return sequence_error();
	reads = mode::status;
	if (c == 0x40 || c == 0x10) {
		next = pending::program;
	} else if (c == 0xe8) {
		next = pending::buffer_count;	// the status now shows the buffer free (SR.7)
		buffer_block = block_of(w);
	} else {
		next = c == 0x20 ? pending::erase : pending::lock;
	}
}

// A locked block, or the block of a suspended erase, is refused: the operation's error bit
// (with SR.1 for a lock) and nothing changes.
bool
intel_flash::refused(uint32_t block, uint8_t error_bit)
{
	if (locks[block]) {
		errors |= error_bit | sr_locked;
		return true;
	}
	if (erase.active && block == erase_block) {
		errors |= error_bit;
		return true;
	}
	return false;
}

void
intel_flash::second_cycle(uint32_t w, uint16_t v)
{
	uint8_t c = uint8_t(v);
	pending p = next;
	if (p == pending::buffer_data)
		return buffer_word(w, v);
	next = pending::none;
	switch (p) {
	case pending::program:
		if (!refused(block_of(w), sr_program_error))
			start_program({{w, v}}, intel_cfi::word_program_log2_us);
		return;
	case pending::buffer_count:
		if (block_of(w) != buffer_block || v >= intel_cfi::buffer_words)
			return sequence_error();
		buffer_left = v + 1u;
		buffer.clear();
		next = pending::buffer_data;
		return;
	case pending::buffer_confirm:
		if (c != 0xd0 || block_of(w) != buffer_block)
			return sequence_error();
		if (!refused(buffer_block, sr_program_error))
			start_program(std::move(buffer), intel_cfi::buffer_program_log2_us);
		buffer.clear();
		return;
	case pending::erase:
		if (c != 0xd0)
			return sequence_error();
		if (!refused(block_of(w), sr_erase_error))
			start_erase(block_of(w));
		return;
	case pending::lock:
		if (c == 0x01 || c == 0xd0)
			locks[block_of(w)] = c == 0x01;
		else
			sequence_error();
		return;
	default:
		return;
	}
}

// The buffer takes words of one 32-byte page of the block given with E8.
void
intel_flash::buffer_word(uint32_t w, uint16_t v)
{
	uint32_t page = w / intel_cfi::buffer_words;
	if (block_of(w) != buffer_block || (!buffer.empty() && page != buffer_page))
		return sequence_error();
	buffer_page = page;
	buffer.push_back({w, v});
	if (--buffer_left == 0)
		next = pending::buffer_confirm;
}

void
intel_flash::run(job &j, uint64_t cycles, void (intel_flash::*finish)())
{
	j.active = true;
	j.suspended = false;
	j.done_at = time.now() + cycles;
	j.event = time.schedule(j.done_at, [this, finish] { (this->*finish)(); });
}

void
intel_flash::start_program(word_list words, unsigned log2_us)
{
	program = {};
	program.fails = begin_program(words);
	program_words = std::move(words);
	run(program, cycles_for_us(1ull << log2_us), &intel_flash::finish_program);
}

void
intel_flash::start_erase(uint32_t block)
{
	erase = {};
	erase.fails = begin_erase(block * intel_cfi::block_bytes, intel_cfi::block_bytes);
	erase_block = block;
	run(erase, cycles_for_us(1000ull << intel_cfi::block_erase_log2_ms),
	    &intel_flash::finish_erase);
}

void
intel_flash::suspend(job &j)
{
	time.cancel(j.event);
	j.event = 0;
	j.remaining = j.done_at > time.now() ? j.done_at - time.now() : 1;
	j.suspended = true;
}

void
intel_flash::finish_program()
{
	program.event = 0;
	if (!program_may_finish(program_words))
		return;		// the power is gone: busy for ever
	if (program.fails)
		errors |= sr_program_error;
	else
		program_cells(program_words);
	program = {};
	program_words.clear();
}

void
intel_flash::finish_erase()
{
	erase.event = 0;
	if (!erase_may_finish(erase_block * intel_cfi::block_bytes, intel_cfi::block_bytes))
		return;
	if (erase.fails)
		errors |= sr_erase_error;
	else
		erase_cells(erase_block * intel_cfi::block_bytes, intel_cfi::block_bytes);
	erase = {};
}

} // namespace board
