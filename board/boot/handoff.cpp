// The hand-off from the boot loader to the program: the area at the top of RAM and the
// processor state at entry.
//
// Layout of the last 4 KiB of RAM (offsets from its start; every pointer a kseg0 address):
//   0x000  board-information block, 64 bytes: RAM size at 28, NOR flash start at 32,
//          NOR flash size at 36, every other word zero
//   0x040  the word that k0 points to: the block's address
//   0x080  argv: argc pointers and a null pointer, then envp: one null pointer
//   ...    the argument strings, NUL-terminated
// The stack pointer starts just below the area, growing down into RAM the program owns.
#include <cerrno>
#include <cstring>

#include "../soc/registers.h"
#include "format.h"
#include "loader.h"

namespace board {

namespace {
constexpr uint32_t kseg0 = 0x80000000u;
constexpr uint32_t info_offset = 0x000, info_word_offset = 0x040, argv_offset = 0x080;

void
put32(std::vector<uint8_t> &area, uint32_t offset, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		area[offset + i] = uint8_t(v >> (8 * i));
}
} // namespace

bool
handoff_prepare(bus &b, const std::vector<std::string> &args, handoff_regs &regs,
		std::string &error)
{
	uint32_t ram = b.ram_size();
	if (ram < handoff_area_size * 2) {
		error = "RAM too small for the boot hand-off area";
		return false;
	}
	uint32_t base = ram - handoff_area_size;
	std::vector<uint8_t> area(handoff_area_size, 0);

	put32(area, info_offset + 28, ram);
	put32(area, info_offset + 32, adm8668::flash_base);
	put32(area, info_offset + 36, adm8668::flash_size);
	put32(area, info_word_offset, kseg0 | (base + info_offset));

	std::vector<std::string> argv;
	argv.push_back("vemlo");
	argv.insert(argv.end(), args.begin(), args.end());
	uint32_t envp_offset = argv_offset + 4 * uint32_t(argv.size() + 1);
	uint32_t str = envp_offset + 4;
	for (size_t i = 0; i < argv.size(); i++) {
		size_t len = argv[i].size() + 1;
		if (str + len > handoff_area_size) {
			error = strformat("boot arguments too long: they must fit in %u bytes",
					  handoff_area_size - envp_offset - 4);
			return false;
		}
		std::memcpy(area.data() + str, argv[i].c_str(), len);
		put32(area, argv_offset + 4 * uint32_t(i), kseg0 | (base + str));
		str += uint32_t(len);
	}
	// argv[argc] and envp[0] stay null.

	if (!b.write_block(base, area.data(), handoff_area_size)) {
		error = "cannot write the boot hand-off area";
		return false;
	}
	regs.a0 = uint32_t(argv.size());
	regs.a1 = kseg0 | (base + argv_offset);
	regs.a2 = kseg0 | (base + envp_offset);
	regs.a3 = 0;
	regs.k0 = kseg0 | (base + info_word_offset);
	regs.sp = kseg0 | base;
	return true;
}

void
handoff_enter(cpu &c, const handoff_regs &regs, uint32_t entry)
{
	constexpr uint32_t status_cu0 = 1u << 28;
	constexpr unsigned reg_a0 = 4, reg_k0 = 26, reg_sp = 29;

	c.cp0_write(cp0::status, 0, status_cu0);
	uint32_t config = c.cp0_read(cp0::config, 0);
	c.cp0_write(cp0::config, 0, (config & ~7u) | 3);	// K0 = 3: kseg0 cacheable
	c.set_gpr(reg_a0 + 0, regs.a0);
	c.set_gpr(reg_a0 + 1, regs.a1);
	c.set_gpr(reg_a0 + 2, regs.a2);
	c.set_gpr(reg_a0 + 3, regs.a3);
	c.set_gpr(reg_k0, regs.k0);
	c.set_gpr(reg_sp, regs.sp);
	c.set_pc(entry);
}

bool
read_host_file(const std::string &path, std::vector<uint8_t> &data, std::string &error)
{
	FILE *f = std::fopen(path.c_str(), "rb");
	if (!f) {
		error = strformat("cannot open %s: %s", path.c_str(), std::strerror(errno));
		return false;
	}
	data.clear();
	uint8_t buf[65536];
	size_t n;
	while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
		data.insert(data.end(), buf, buf + n);
		if (data.size() > (512u << 20)) {
			std::fclose(f);
			error = strformat("%s is too large for a boot image", path.c_str());
			return false;
		}
	}
	bool bad = std::ferror(f);
	int err = errno;
	std::fclose(f);
	if (bad) {
		error = strformat("cannot read %s: %s", path.c_str(), std::strerror(err));
		return false;
	}
	return true;
}

} // namespace board
