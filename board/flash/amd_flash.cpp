// The AMD-compatible flash chip: command decoding, status and timed operations (see
// amd_flash.h).
#include "amd_flash.h"

#include "cfi_table.h"

namespace board {

namespace {

// Sequence positions: which cycle the chip expects next.
enum : unsigned {
	idle,		// a first unlock cycle AA@555 (or a lone command)
	unlocked_1,	// 55@2AA
	unlocked_2,	// the command at 555 (or 25 at the sector)
	program_data,	// the word to program
	erase_setup,	// AA@555 after 80
	erase_unlocked_1,	// 55@2AA
	erase_unlocked_2,	// 30@sector or 10@555
};

constexpr uint32_t unlock_1 = 0x555, unlock_2 = 0x2aa, decoded = 0x7ff;
constexpr uint32_t words_per_sector = cfi::sector_bytes / 2;

uint32_t
sector_of(uint32_t w)
{
	return w / words_per_sector;
}

bool
at(uint32_t w, uint32_t addr)
{
	return (w & decoded) == addr;
}

} // namespace

amd_flash::amd_flash(clock &t, uint64_t cpu_hz) : nor_flash(t, cpu_hz, cfi::chip_bytes) {}

bool
amd_flash::in_erase(uint32_t w) const
{
	return erase.active && (erase.whole || sector_of(w) == erase.sector);
}

uint16_t
amd_flash::read_word(uint32_t w)
{
	switch (state) {
	case mode::busy:
	case mode::failed:
		return busy_status(w);
	case mode::buffer_abort:
		toggle6 = !toggle6;
		return uint16_t((toggle6 ? dq6 : 0) | dq1 | (~status_data & dq7));
	case mode::autoselect:
		switch (w & 0xff) {
		case 0x00: return cfi::manufacturer_id;
		case 0x01: return cfi::device_id;
		case 0x0e: return cfi::device_id_2;
		case 0x0f: return cfi::device_id_3;
		default: return 0;	// sectors unprotected
		}
	case mode::query:
		return (w & 0xff) < cfi::query_words ? cfi::query[w & 0xff] : 0;
	case mode::read_array:
	case mode::buffer_load:
		break;
	}
	if (erase.suspended && in_erase(w)) {
		// The suspended sector: DQ7 set, DQ6 steady, DQ2 toggling.
		toggle2 = !toggle2;
		return uint16_t(dq7 | (toggle2 ? dq2 : 0));
	}
	return array_word(w);
}

uint16_t
amd_flash::busy_status(uint32_t w)
{
	toggle6 = !toggle6;
	uint16_t s = toggle6 ? dq6 : 0;
	if (state == mode::failed)
		s |= dq5;
	if (status_erase) {
		s |= dq3;
		if (erase.whole || sector_of(w) == erase.sector) {
			toggle2 = !toggle2;
			s |= toggle2 ? dq2 : 0;
		}
	} else {
		s |= ~status_data & dq7;
	}
	return s;
}

void
amd_flash::write_word(uint32_t w, uint16_t v)
{
	uint8_t c = uint8_t(v);
	switch (state) {
	case mode::busy:
		// Only erase suspend is heard while busy.
		if (c == 0xb0 && erase.active && !erase.whole && !erase.suspended && !program.active)
			suspend_erase();
		return;
	case mode::failed:
		if (c == 0xf0) {
			// Reset ends the failed operation; an erase is given up.
			if (status_erase)
				erase = {};
			state = mode::read_array;
			step = idle;
		}
		return;
	case mode::buffer_abort:
		abort_cycle(w, c);
		return;
	case mode::buffer_load:
		buffer_cycle(w, v);
		return;
	default:
		command(w, v);
	}
}

void
amd_flash::command(uint32_t w, uint16_t v)
{
	uint8_t c = uint8_t(v);
	unsigned s = step;
	step = idle;
	if (s == program_data) {
		if (erase.suspended && in_erase(w))
			return;	// no programming inside the suspended sector
		start_program({{w, v}}, cfi::word_program_log2_us);
		return;
	}
	if (c == 0xf0) {
		state = mode::read_array;
		return;
	}
	if (state == mode::query) {
		state = mode::read_array;	// only reset leaves query mode; others drop it too
		return;
	}
	if (s == idle && c == 0x98 && (w & 0xff) == 0x55) {
		state = mode::query;
		return;
	}
	if (state == mode::autoselect) {
		state = mode::read_array;
		return;
	}
	switch (s) {
	case idle:
		if (c == 0xaa && at(w, unlock_1))
			step = unlocked_1;
		else if (c == 0x30 && erase.suspended)
			resume_erase();
		return;
	case unlocked_1:
		if (c == 0x55 && at(w, unlock_2))
			step = unlocked_2;
		return;
	case unlocked_2:
		if (c == 0x25) {
			if (erase.suspended && in_erase(w))
				return;
			state = mode::buffer_load;
			buffer_sector = sector_of(w);
			buffer_left = -1;
			buffer_paged = false;
			buffer.clear();
			return;
		}
		if (!at(w, unlock_1))
			return;
		if (c == 0x90)
			state = mode::autoselect;
		else if (c == 0xa0)
			step = program_data;
		else if (c == 0x80 && !erase.suspended)
			step = erase_setup;
		return;
	case erase_setup:
		if (c == 0xaa && at(w, unlock_1))
			step = erase_unlocked_1;
		return;
	case erase_unlocked_1:
		if (c == 0x55 && at(w, unlock_2))
			step = erase_unlocked_2;
		return;
	case erase_unlocked_2:
		if (c == 0x30)
			start_erase(false, sector_of(w));
		else if (c == 0x10 && at(w, unlock_1))
			start_erase(true, 0);
		return;
	default:
		return;
	}
}

// Loading the write buffer: the count at the sector, then the words, then the confirm. Any
// cycle out of place aborts the load; the array is left as it was.
void
amd_flash::buffer_cycle(uint32_t w, uint16_t v)
{
	auto abort = [this] {
		state = mode::buffer_abort;
		step = idle;
		buffer.clear();
	};
	if (buffer_left < 0) {
		if (sector_of(w) != buffer_sector || v >= cfi::buffer_words)
			return abort();
		buffer_left = v + 1;
		return;
	}
	if (buffer_left == 0) {
		if (uint8_t(v) != 0x29 || sector_of(w) != buffer_sector)
			return abort();
		start_program(std::move(buffer), cfi::buffer_program_log2_us);
		return;
	}
	uint32_t page = w / cfi::buffer_words;
	if (buffer_paged && page != buffer_page)
		return abort();
	buffer_paged = true;
	buffer_page = page;
	buffer.push_back({w, v});
	status_data = v;
	buffer_left--;
}

// After an aborted buffer load only the abort reset AA@555 55@2AA F0@555 is heard.
void
amd_flash::abort_cycle(uint32_t w, uint8_t c)
{
	if (step == idle && c == 0xaa && at(w, unlock_1))
		step = unlocked_1;
	else if (step == unlocked_1 && c == 0x55 && at(w, unlock_2))
		step = unlocked_2;
	else if (step == unlocked_2 && c == 0xf0)
		state = mode::read_array, step = idle;
	else
		step = idle;
}

void
amd_flash::start_program(word_list words, unsigned log2_us)
{
	program.active = true;
	program.fails = begin_program(words);
	program.words = std::move(words);
	status_erase = false;
	status_data = program.words.back().second;
	state = mode::busy;
	done_at = time.now() + cycles_for_us(1ull << log2_us);
	done_event = time.schedule(done_at, [this] { finish_program(); });
}

void
amd_flash::start_erase(bool whole, uint32_t sector)
{
	bool fails = whole ? begin_erase(0, cfi::chip_bytes)
			   : begin_erase(sector * cfi::sector_bytes, cfi::sector_bytes);
	erase = {true, whole, false, fails, sector, 0};
	status_erase = true;
	state = mode::busy;
	unsigned log2_ms = whole ? cfi::chip_erase_log2_ms : cfi::sector_erase_log2_ms;
	done_at = time.now() + cycles_for_us(1000ull << log2_ms);
	done_event = time.schedule(done_at, [this] { finish_erase(); });
}

void
amd_flash::suspend_erase()
{
	time.cancel(done_event);
	done_event = 0;
	erase.remaining = done_at > time.now() ? done_at - time.now() : 1;
	erase.suspended = true;
	state = mode::read_array;
	step = idle;
}

void
amd_flash::resume_erase()
{
	erase.suspended = false;
	status_erase = true;
	state = mode::busy;
	done_at = time.now() + erase.remaining;
	done_event = time.schedule(done_at, [this] { finish_erase(); });
}

// A program ends. Asking for a bit to rise makes the chip run out of time and report DQ5.
void
amd_flash::finish_program()
{
	done_event = 0;
	if (!program_may_finish(program.words))
		return;		// the power is gone: busy for ever
	bool failed = program.fails || !program_cells(program.words);
	program = {};
	after_busy(failed);
}

void
amd_flash::finish_erase()
{
	done_event = 0;
	if (!erase_may_finish(erase.whole ? 0 : erase.sector * cfi::sector_bytes,
			      erase.whole ? cfi::chip_bytes : cfi::sector_bytes))
		return;
	bool failed = erase.fails;
	if (!failed) {
		if (erase.whole)
			erase_cells(0, cfi::chip_bytes);
		else
			erase_cells(erase.sector * cfi::sector_bytes, cfi::sector_bytes);
		erase = {};
	}
	after_busy(failed);
}

// A failed operation keeps the status (with DQ5) until reset. An erase suspended underneath
// a program stays suspended.
void
amd_flash::after_busy(bool failed)
{
	state = failed ? mode::failed : mode::read_array;
	step = idle;
	if (!failed)
		status_erase = false;
}

} // namespace board
