// ELF32 little-endian MIPS executables, for development runs (--elf). Only what a static
// bare-metal executable needs: the file header, the program headers and their PT_LOAD
// segments, whose addresses must be in kseg0 or kseg1 and below the hand-off area. Every
// offset and size is checked against the file before it is used.
#include <cstring>

#include "elf32.h"
#include "format.h"
#include "loader.h"

namespace board {

namespace {

using elf32_ehdr = elf32::ehdr;
using elf32_phdr = elf32::phdr;

constexpr uint8_t elfclass32 = 1, elfdata2lsb = 1, ev_current = 1;
constexpr uint16_t et_exec = 2, em_mips = 8;
constexpr uint32_t pt_load = 1;

} // namespace

load_result
load_elf(bus &b, const std::vector<uint8_t> &file, uint32_t limit)
{
	load_result r;
	elf32_ehdr eh;
	if (file.size() < 4 || std::memcmp(file.data(), "\177ELF", 4) != 0) {
		r.error = "not an ELF file (bad magic)";
		return r;
	}
	if (file.size() < sizeof eh) {
		r.error = strformat("truncated ELF file: %zu bytes, shorter than its header",
				    file.size());
		return r;
	}
	std::memcpy(&eh, file.data(), sizeof eh);
	if (eh.ident[4] != elfclass32) {
		r.error = "not a 32-bit ELF file";
		return r;
	}
	if (eh.ident[5] != elfdata2lsb) {
		r.error = "not a little-endian ELF file (this board is little-endian)";
		return r;
	}
	if (eh.ident[6] != ev_current || eh.version != ev_current) {
		r.error = strformat("unknown ELF version %u", eh.ident[6]);
		return r;
	}
	if (eh.machine != em_mips) {
		r.error = strformat("not a MIPS executable (machine %u)", eh.machine);
		return r;
	}
	if (eh.type != et_exec) {
		r.error = strformat("not an executable ELF file (type %u; need 2, static executable)",
				    eh.type);
		return r;
	}
	if (eh.phnum == 0) {
		r.error = "ELF file has no program headers";
		return r;
	}
	if (eh.phentsize != sizeof(elf32_phdr)) {
		r.error = strformat("bad ELF program header size %u", eh.phentsize);
		return r;
	}
	if (uint64_t(eh.phoff) + uint64_t(eh.phnum) * sizeof(elf32_phdr) > file.size()) {
		r.error = "truncated ELF file: program headers lie past its end";
		return r;
	}

	// Check every segment before loading any, so a refused file leaves RAM untouched.
	std::vector<elf32_phdr> loads;
	for (unsigned i = 0; i < eh.phnum; i++) {
		elf32_phdr ph;
		std::memcpy(&ph, file.data() + eh.phoff + i * sizeof ph, sizeof ph);
		if (ph.type != pt_load || ph.memsz == 0)
			continue;
		if (uint64_t(ph.offset) + ph.filesz > file.size()) {
			r.error = strformat("truncated ELF file: segment %u data lies past its end",
					    i);
			return r;
		}
		if (ph.filesz > ph.memsz) {
			r.error = strformat("bad ELF segment %u: file size 0x%x above memory size 0x%x",
					    i, ph.filesz, ph.memsz);
			return r;
		}
		uint32_t paddr;
		if (!kseg_to_phys(ph.vaddr, paddr) ||
		    uint64_t(ph.vaddr) + ph.memsz > 0xc0000000u) {
			r.error = strformat("ELF segment %u at 0x%08x is not in kseg0 or kseg1", i,
					    ph.vaddr);
			return r;
		}
		if (uint64_t(paddr) + ph.memsz > limit) {
			r.error = strformat("ELF segment %u does not fit in RAM: 0x%08x + 0x%x "
					    "passes 0x%08x", i, paddr, ph.memsz, limit);
			return r;
		}
		loads.push_back(ph);
	}
	if (loads.empty()) {
		r.error = "ELF file has no loadable segment";
		return r;
	}

	for (const auto &ph : loads) {
		uint32_t paddr = ph.vaddr & 0x1fffffffu;
		std::vector<uint8_t> image(ph.memsz, 0);
		std::memcpy(image.data(), file.data() + ph.offset, ph.filesz);
		if (!b.write_block(paddr, image.data(), ph.memsz)) {
			r.error = strformat("cannot write 0x%08x + 0x%x bytes into RAM", paddr,
					    ph.memsz);
			return r;
		}
	}
	r.ok = true;
	r.entry = eh.entry;
	return r;
}

} // namespace board
