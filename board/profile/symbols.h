// The function symbols of one program, for the profiler: address ranges with their names,
// read from an ELF32 little-endian file's symbol table (or given directly, for tests).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace board::profile {

struct symbol {
	uint32_t start, end;	// [start, end)
	std::string name;	// demangled, without the parameter list
	std::string raw;	// as the symbol table has it
};

class symbol_table {
public:
	symbol_table() = default;
	// Symbols may come in any order and with end 0 ("up to the next symbol").
	explicit symbol_table(std::vector<symbol> symbols, uint32_t entry = 0);

	// Reads the function symbols of an ELF file; false with a message.
	[[nodiscard]] bool load_elf(const std::string &path, std::string &error);

	// The symbol holding addr, or nullptr.
	const symbol *find(uint32_t addr) const;
	// The symbol called name (as in the file, demangled, or demangled without its
	// parameters), or nullptr.
	const symbol *named(const std::string &name) const;

	const std::vector<symbol> &all() const { return symbols; }
	uint32_t entry() const { return entry_point; }

private:
	void finish();

	std::vector<symbol> symbols;	// sorted by start, not overlapping
	uint32_t entry_point = 0;
};

// A name as the profile shows it: demangled, without the parameter list.
std::string display_name(const std::string &raw);

} // namespace board::profile
