// The boot loader stand-in: loads a program into RAM and enters it as the board's boot loader
// would.
//
// Layers, bottom up:
//   legacy_image.cpp  the legacy image format that mkimage writes (64-byte big-endian header
//                     with two CRC-32s), checked field by field;
//   elf.cpp           ELF32 little-endian MIPS executables, for development;
//   handoff.cpp       the hand-off area at the top of RAM (board-information block, argument
//                     and environment vectors) and the register state at entry.
// Every check failure comes back as one line naming the fault; nothing here aborts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../bus.h"
#include "../cpu/cpu.h"

namespace board {

// The legacy image header, stored big-endian in the file.
struct legacy_header {
	uint32_t magic;		// 0x27051956
	uint32_t header_crc;	// CRC-32 of the header with this field zero
	uint32_t time;		// creation time, seconds since 1970
	uint32_t size;		// data bytes after the header
	uint32_t load;		// load address
	uint32_t entry;		// entry point
	uint32_t data_crc;	// CRC-32 of the data
	uint8_t os;		// operating system code, not checked
	uint8_t arch;		// 5 MIPS
	uint8_t type;		// 1 standalone program, 2 kernel
	uint8_t comp;		// 0 none
	char name[32];		// NUL-padded image name
};
static_assert(sizeof(legacy_header) == 64);
static_assert(offsetof(legacy_header, header_crc) == 4);
static_assert(offsetof(legacy_header, size) == 12);
static_assert(offsetof(legacy_header, load) == 16);
static_assert(offsetof(legacy_header, entry) == 20);
static_assert(offsetof(legacy_header, data_crc) == 24);
static_assert(offsetof(legacy_header, os) == 28);
static_assert(offsetof(legacy_header, arch) == 29);
static_assert(offsetof(legacy_header, type) == 30);
static_assert(offsetof(legacy_header, comp) == 31);
static_assert(offsetof(legacy_header, name) == 32);

namespace legacy {
constexpr uint32_t magic = 0x27051956;
constexpr uint8_t arch_mips = 5;
constexpr uint8_t type_standalone = 1, type_kernel = 2;
constexpr uint8_t comp_none = 0;
} // namespace legacy

// The top of RAM that the hand-off area takes; programs must load below it.
constexpr uint32_t handoff_area_size = 4096;

struct load_result {
	bool ok = false;
	std::string error;	// one line naming the fault when !ok
	uint32_t entry = 0;	// virtual entry address when ok
	std::string name;	// image name (legacy images)
};

// Physical address of a kseg0/kseg1 address; false for any other segment.
bool kseg_to_phys(uint32_t vaddr, uint32_t &paddr);

// Checks the legacy image in file and copies its data to its load address, which must lie
// below limit (physical).
[[nodiscard]] load_result load_legacy_image(bus &b, const std::vector<uint8_t> &file,
					    uint32_t limit);

// Checks the ELF executable in file and loads its PT_LOAD segments (bss zeroed), all of which
// must lie below limit (physical).
[[nodiscard]] load_result load_elf(bus &b, const std::vector<uint8_t> &file, uint32_t limit);

// Registers a boot loader passes to the program it starts.
struct handoff_regs {
	uint32_t a0, a1, a2, a3;	// argc, argv, envp, 0
	uint32_t k0;			// address of the word that points to the board information
	uint32_t sp;			// top of the stack the loader leaves (below the area)
};

// Writes the hand-off area at the top of RAM: the board-information block (RAM size at 28,
// NOR flash start at 32 and size at 36), the word that points to it, argv (argv[0] "vemlo"
// and then args) and an empty environment. Fails when the strings do not fit in the area.
[[nodiscard]] bool handoff_prepare(bus &b, const std::vector<std::string> &args,
				   handoff_regs &regs, std::string &error);

// Sets the processor up as the boot loader leaves it and points it at entry: kernel mode
// with interrupts off, Status = CU0 (BEV, EXL and ERL clear), Config0.K0 = 3 (cacheable),
// a0-a3, k0 and sp from regs.
void handoff_enter(cpu &c, const handoff_regs &regs, uint32_t entry);

// Reads a whole host file; false with a message naming the file and the reason.
[[nodiscard]] bool read_host_file(const std::string &path, std::vector<uint8_t> &data,
				  std::string &error);

} // namespace board
