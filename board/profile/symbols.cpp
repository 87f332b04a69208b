// Function symbols from an ELF32 little-endian file (System V ABI layouts). Every offset and
// size is checked against the file before it is used.
#include "symbols.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <fstream>
#include <iterator>

namespace board::profile {

namespace {

// Filled by copying raw file bytes over it, so the order and width of the fields must match the
// file exactly; the assertions below catch padding or a shifted field at compile time.
struct elf32_ehdr {
	uint8_t ident[16];
	uint16_t type, machine;
	uint32_t version, entry, phoff, shoff, flags;
	uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
static_assert(sizeof(elf32_ehdr) == 52);
static_assert(offsetof(elf32_ehdr, entry) == 24);
static_assert(offsetof(elf32_ehdr, shoff) == 32);
static_assert(offsetof(elf32_ehdr, shentsize) == 46);
static_assert(offsetof(elf32_ehdr, shnum) == 48);

struct elf32_shdr {
	uint32_t name, type, flags, addr, offset, size, link, info, addralign, entsize;
};
static_assert(sizeof(elf32_shdr) == 40);

struct elf32_sym {
	uint32_t name, value, size;
	uint8_t info, other;
	uint16_t shndx;
};
static_assert(sizeof(elf32_sym) == 16);
static_assert(offsetof(elf32_sym, info) == 12);
static_assert(offsetof(elf32_sym, shndx) == 14);

constexpr uint32_t sht_symtab = 2;
constexpr uint32_t shf_execinstr = 4;
constexpr unsigned stt_notype = 0, stt_func = 2;
constexpr uint16_t shn_loreserve = 0xff00;

template <typename T>
bool
read_at(const std::vector<uint8_t> &file, uint64_t offset, T &out)
{
	// Subtracting from the file size, once offset is known to lie within it, avoids a sum that a
	// huge offset could wrap.
	if (offset > file.size() || file.size() - offset < sizeof(T))
		return false;
	std::memcpy(&out, file.data() + offset, sizeof(T));
	return true;
}

// A NUL-terminated name inside [table, table + size) of the file.
bool
name_at(const std::vector<uint8_t> &file, const elf32_shdr &table, uint32_t at, std::string &out)
{
	// Added in 64 bits: offset 0xfffffff0 plus size 0x20 would wrap to 0x10 in 32 bits and pass.
	if (uint64_t(table.offset) + table.size > file.size() || at >= table.size)
		return false;
	const char *p = reinterpret_cast<const char *>(file.data()) + table.offset + at;
	// The search stops at the table's end, so an unterminated last name is refused instead of
	// running on into other data.
	const void *nul = std::memchr(p, 0, table.size - at);
	if (!nul)
		return false;
	out.assign(p, static_cast<const char *>(nul));
	return true;
}

// Removes the parameter list (and qualifiers after it) that closes a demangled name.
std::string
without_parameters(std::string name)
{
	size_t close = name.rfind(')');
	if (close == std::string::npos)
		return name;
	int depth = 0;
	// Scans backwards from the last ')' to its matching '('. In "ns::f(void (*)(int)) const" the
	// depth goes 1, 2, 1, 2, 1, 0, which lands on the outer parenthesis and leaves "ns::f".
	for (size_t i = close + 1; i-- > 0;) {
		if (name[i] == ')')
			depth++;
		else if (name[i] == '(' && --depth == 0) {
			// "(anonymous namespace)" alone is no parameter list.
			if (i > 0)
				name.erase(i);
			break;
		}
	}
	return name;
}

} // namespace

std::string
display_name(const std::string &raw)
{
	int status = 0;
	char *d = abi::__cxa_demangle(raw.c_str(), nullptr, nullptr, &status);
	if (status != 0 || !d)
		return raw;
	std::string name = without_parameters(d);
	std::free(d);
	// The collapsed-stack format separates frames with ';' and the count with a blank.
	std::replace(name.begin(), name.end(), ';', ',');
	std::replace(name.begin(), name.end(), ' ', '_');
	return name;
}

symbol_table::symbol_table(std::vector<symbol> list, uint32_t entry)
	: symbols(std::move(list)), entry_point(entry)
{
	finish();
}

bool
symbol_table::load_elf(const std::string &path, std::string &error)
{
	std::ifstream in(path, std::ios::binary);
	std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
				  std::istreambuf_iterator<char>());
	elf32_ehdr eh{};
	// A failed open sets failbit without eofbit and is reported here; an empty file gets past this
	// and fails the header check.
	if (!in.good() && !in.eof()) {
		error = path + ": cannot be read";
		return false;
	}
	// After the magic, the two 1 bytes select 32-bit class and little-endian data. The entry size
	// must match because the loop below steps by sizeof(elf32_shdr).
	if (!read_at(file, 0, eh) || std::memcmp(eh.ident, "\177ELF\1\1", 6) != 0 ||
	    eh.shentsize != sizeof(elf32_shdr)) {
		error = path + ": not an ELF32 little-endian file";
		return false;
	}
	std::vector<elf32_shdr> sections(eh.shnum);
	for (unsigned i = 0; i < eh.shnum; i++)
		if (!read_at(file, uint64_t(eh.shoff) + i * sizeof(elf32_shdr), sections[i])) {
			error = path + ": section headers beyond the end of the file";
			return false;
		}
	std::vector<symbol> found;
	for (const elf32_shdr &sh : sections) {
		// A symbol table's link is the index of its string table, so it is bounded before being
		// used as one.
		if (sh.type != sht_symtab || sh.link >= sections.size())
			continue;
		const elf32_shdr &names = sections[sh.link];
		for (uint64_t at = sh.offset; at + sizeof(elf32_sym) <= uint64_t(sh.offset) + sh.size;
		     at += sizeof(elf32_sym)) {
			elf32_sym sym{};
			if (!read_at(file, at, sym))
				break;
			unsigned type = sym.info & 15;
			// Index 0 means undefined and the reserved range names no real section. The bound on
			// sections.size() has to come before the flags lookup. Untyped symbols count too,
			// provided their section is executable.
			if ((type != stt_func && type != stt_notype) || sym.shndx == 0 ||
			    sym.shndx >= shn_loreserve || sym.shndx >= sections.size() ||
			    !(sections[sym.shndx].flags & shf_execinstr))
				continue;
			std::string raw;
			// Local labels and the assembler's mapping symbols are no functions.
			if (!name_at(file, names, sym.name, raw) || raw.empty() || raw[0] == '$' ||
			    raw.compare(0, 2, ".L") == 0)
				continue;
			// A symbol without a size gets end 0, which finish() closes; the empty name makes
			// finish() derive it from raw.
			found.push_back({sym.value, sym.size ? sym.value + sym.size : 0, {}, raw});
		}
	}
	// Members change only from here on, so a failed load leaves the previous table intact.
	symbols = std::move(found);
	entry_point = eh.entry;
	finish();
	return true;
}

// Sorts, names, drops duplicates of an address (keeping the one with a size) and closes the
// open-ended symbols at the next one.
void
symbol_table::finish()
{
	// At equal starts the larger end sorts first: of {0x100, 0} and {0x100, 0x140} the second
	// leads, and unique() keeps it.
	std::stable_sort(symbols.begin(), symbols.end(), [](const symbol &a, const symbol &b) {
		return a.start != b.start ? a.start < b.start : a.end > b.end;
	});
	symbols.erase(std::unique(symbols.begin(), symbols.end(),
				  [](const symbol &a, const symbol &b) { return a.start == b.start; }),
		      symbols.end());
	for (size_t i = 0; i < symbols.size(); i++) {
		symbol &s = symbols[i];
		uint32_t next = i + 1 < symbols.size() ? symbols[i + 1].start : 0;
		// Also clips overlaps: 0x100-0x180 followed by a start at 0x140 becomes 0x100-0x140. A
		// last symbol with no size covers one 4-byte instruction.
		if (s.end == 0 || (next && s.end > next))
			s.end = next ? next : s.start + 4;
		if (s.raw.empty())
			s.raw = s.name;
		if (s.name.empty())
			s.name = display_name(s.raw);
	}
}

const symbol *
symbol_table::find(uint32_t addr) const
{
	// Finds the first symbol starting beyond addr; since ranges are sorted and disjoint, only the
	// one before it can hold addr. An address in a gap fails the end test.
	auto it = std::upper_bound(symbols.begin(), symbols.end(), addr,
				   [](uint32_t a, const symbol &s) { return a < s.start; });
	if (it == symbols.begin())
		return nullptr;
	--it;
	return addr < it->end ? &*it : nullptr;
}

const symbol *
symbol_table::named(const std::string &name) const
{
	for (const symbol &s : symbols)
		if (s.raw == name || s.name == name)
			return &s;
	// Tried only after the whole table had no direct match, since it demangles each symbol again;
	// this is where a name with its parameters, such as "f(int)", is found. With several matches
	// the lowest address wins.
	for (const symbol &s : symbols) {
		int status = 0;
		char *d = abi::__cxa_demangle(s.raw.c_str(), nullptr, nullptr, &status);
		bool same = status == 0 && d && name == d;
		std::free(d);
		if (same)
			return &s;
	}
	return nullptr;
}

} // namespace board::profile
