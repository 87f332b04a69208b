// The cells, file and faults common to the flash chip models (see nor_flash.h).
#include "nor_flash.h"

#include <algorithm>

namespace board {

nor_flash::nor_flash(clock &t, uint64_t cpu_hz, uint32_t bytes)
	: time(t), hz(cpu_hz), cells(bytes, 0xff)
{
}

bool
nor_flash::attach_file(const std::string &path, std::string &error)
{
	if (!backing.open(path, cells, error))
		return false;
	backed = true;
	return true;
}

void
nor_flash::load_contents(const std::vector<uint8_t> &bytes)
{
	std::fill(cells.begin(), cells.end(), 0xff);
	std::copy_n(bytes.begin(), std::min(bytes.size(), cells.size()), cells.begin());
}

uint64_t
nor_flash::cycles_for_us(uint64_t us) const
{
	uint64_t c = us * hz / 1000000;
	return c ? c : 1;
}

uint32_t
nor_flash::read(uint32_t offset, unsigned size)
{
	uint32_t w = uint32_t(offset % cells.size()) / 2;
	if (size == 4)
		return read_word(w) | uint32_t(read_word(w + 1)) << 16;
	uint16_t v = read_word(w);
	return size == 1 ? (offset & 1 ? v >> 8 : v & 0xff) : v;
}

// The bus controller splits a 32-bit access into two bus cycles, low half first; a byte write
// drives the other lane high, which leaves that byte's bits alone when programming.
void
nor_flash::write(uint32_t offset, uint32_t value, unsigned size)
{
	uint32_t w = uint32_t(offset % cells.size()) / 2;
	if (size == 4) {
		write_word(w, uint16_t(value));
		write_word(w + 1, uint16_t(value >> 16));
	} else if (size == 1) {
		uint16_t b = value & 0xff;
		write_word(w, offset & 1 ? uint16_t(b << 8 | 0xff) : uint16_t(0xff00 | b));
	} else {
		write_word(w, uint16_t(value));
	}
}

uint16_t
nor_flash::array_word(uint32_t w) const
{
	return uint16_t(cells[2 * w] | cells[2 * w + 1] << 8);
}

// A cell can only lose charge when programmed: it ends as old contents AND data.
bool
nor_flash::program_cells(const word_list &words)
{
	bool all = true;
	for (auto [w, v] : words) {
		uint16_t now = array_word(w) & v;
		all &= now == v;
		cells[2 * w] = uint8_t(now);
		cells[2 * w + 1] = uint8_t(now >> 8);
	}
	for (auto [w, v] : words)
		persist(2 * w, 2);
	return all;
}

void
nor_flash::erase_cells(uint32_t start, uint32_t len)
{
	std::fill(cells.begin() + start, cells.begin() + start + len, 0xff);
	persist(start, len);
}

bool
nor_flash::begin_program(const word_list &words)
{
	programs++;
	bool worn = worn_programs && std::any_of(words.begin(), words.end(), [this](auto &wv) {
		return wv.first == worn_program;
	});
	return std::exchange(fail_program, false) || worn;
}

bool
nor_flash::begin_erase(uint32_t start, uint32_t len)
{
	erases++;
	bool worn = worn_erases && worn_erase - start < len;
	return std::exchange(fail_erase, false) || worn;
}

bool
nor_flash::power_on()
{
	if (cut && finished >= cut_after)
		return false;
	finished++;
	return true;
}

// The operation the power goes in is left half done, once; the board hears of it.
void
nor_flash::power_goes(const std::function<void()> &half_done)
{
	if (std::exchange(lost, true))
		return;
	half_done();
	if (power_lost)
		power_lost();
}

bool
nor_flash::program_may_finish(const word_list &words)
{
	if (power_on())
		return true;
	power_goes([&] {
		program_cells(word_list(words.begin(), words.begin() + long(words.size() / 2)));
	});
	return false;
}

bool
nor_flash::erase_may_finish(uint32_t start, uint32_t len)
{
	if (power_on())
		return true;
	power_goes([&] { erase_cells(start, len / 2); });
	return false;
}

void
nor_flash::persist(uint32_t offset, uint32_t len)
{
	if (backed)
		backing.store(offset, cells.data() + offset, len);
}

} // namespace board
