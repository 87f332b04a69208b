// The legacy image format that mkimage writes: a 64-byte big-endian header (legacy_header in
// loader.h) followed by the data. The checks run in the order a boot loader makes them:
// the header itself (size, magic, header CRC), what it describes (architecture, type,
// compression), then the data (present in full, CRC, room in RAM).
#include <cstdio>
#include <cstring>

#include "crc32.h"
#include "format.h"
#include "loader.h"

namespace board {

namespace {

uint32_t
be32(const uint8_t *p)
{
	// Each byte is widened before its shift: a bare uint8_t promotes to int, and a top byte of
	// 0x80 or more shifted by 24 would not fit one. Bytes 27 05 19 56 give 0x27051956.
	return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

const char *
compression_name(uint8_t comp)
{
	static const char *const names[] = {"none", "gzip", "bzip2", "lzma", "lzo", "lz4", "zstd"};
	// The code indexes the table directly, so the bound keeps a byte from the file inside its
	// seven entries: 3 gives "lzma", 7 gives "unknown".
	return comp < sizeof names / sizeof names[0] ? names[comp] : "unknown";
}

} // namespace

bool
kseg_to_phys(uint32_t vaddr, uint32_t &paddr)
{
	if (vaddr < 0x80000000u || vaddr >= 0xc0000000u)
		return false;
	// Dropping the top three bits folds both segments onto the same low 512 MiB: 0x80010000 and
	// 0xa0010000 both become 0x00010000.
	paddr = vaddr & 0x1fffffffu;
	return true;
}

load_result
load_legacy_image(bus &b, const std::vector<uint8_t> &file, uint32_t limit)
{
	load_result r;
	if (file.size() < sizeof(legacy_header)) {
		r.error = strformat("truncated image: %zu bytes, shorter than the 64-byte header",
				 file.size());
		return r;
	}
	const uint8_t *h = file.data();
	// The time and os fields are never filled in, so nothing below may read them from hdr.
	legacy_header hdr;
	hdr.magic = be32(h + offsetof(legacy_header, magic));
	hdr.header_crc = be32(h + offsetof(legacy_header, header_crc));
	hdr.size = be32(h + offsetof(legacy_header, size));
	hdr.load = be32(h + offsetof(legacy_header, load));
	hdr.entry = be32(h + offsetof(legacy_header, entry));
	hdr.data_crc = be32(h + offsetof(legacy_header, data_crc));
	hdr.arch = h[offsetof(legacy_header, arch)];
	hdr.type = h[offsetof(legacy_header, type)];
	hdr.comp = h[offsetof(legacy_header, comp)];
	std::memcpy(hdr.name, h + offsetof(legacy_header, name), sizeof hdr.name);

	if (hdr.magic != legacy::magic) {
		r.error = strformat("bad magic 0x%08x (a legacy image starts with 0x%08x)", hdr.magic,
				 legacy::magic);
		return r;
	}
	uint8_t copy[sizeof(legacy_header)];
	std::memcpy(copy, h, sizeof copy);
	// The stored CRC was computed with its own field zero, so that field is cleared in a copy; the
	// caller's file is const.
	std::memset(copy + offsetof(legacy_header, header_crc), 0, 4);
	uint32_t hcrc = crc32(copy, sizeof copy);
	if (hcrc != hdr.header_crc) {
		r.error = strformat("bad header CRC: header says 0x%08x, computed 0x%08x",
				 hdr.header_crc, hcrc);
		return r;
	}
	if (hdr.arch != legacy::arch_mips) {
		r.error = strformat("wrong architecture %u (this board needs MIPS, %u)", hdr.arch,
				 legacy::arch_mips);
		return r;
	}
	if (hdr.type != legacy::type_kernel && hdr.type != legacy::type_standalone) {
		r.error = strformat("unsupported image type %u (only kernel, 2, and standalone, 1)",
				 hdr.type);
		return r;
	}
	if (hdr.comp != legacy::comp_none) {
		r.error = strformat("compressed image (%s, %u): only uncompressed images are supported",
				 compression_name(hdr.comp), hdr.comp);
		return r;
	}
	// Cannot wrap, since files shorter than the header were refused above. Bytes past hdr.size are
	// ignored, both by the CRC and by the copy.
	uint64_t present = file.size() - sizeof(legacy_header);
	if (hdr.size > present) {
		r.error = strformat("truncated image: header says %u data bytes, file holds %llu",
				 hdr.size, (unsigned long long)present);
		return r;
	}
	const uint8_t *data = h + sizeof(legacy_header);
	uint32_t dcrc = crc32(data, hdr.size);
	if (dcrc != hdr.data_crc) {
		r.error = strformat("bad data CRC: header says 0x%08x, computed 0x%08x", hdr.data_crc,
				 dcrc);
		return r;
	}
	uint32_t paddr;
	if (!kseg_to_phys(hdr.load, paddr)) {
		r.error = strformat("load address 0x%08x is not in kseg0 or kseg1", hdr.load);
		return r;
	}
	// The sum is taken in 64 bits because 0x1fffffff + 0xf0000000 would wrap to 0x0fffffff and
	// pass. An image ending exactly at limit is accepted.
	if (uint64_t(paddr) + hdr.size > limit) {
		r.error = strformat("image does not fit in RAM: 0x%08x + %u bytes passes 0x%08x",
				 paddr, hdr.size, limit);
		return r;
	}
	// This is the first change to RAM, so a file refused by an earlier check leaves memory as it
	// was.
	if (!b.write_block(paddr, data, hdr.size)) {
		r.error = strformat("cannot write 0x%08x + %u bytes into RAM", paddr, hdr.size);
		return r;
	}
	r.ok = true;
	r.entry = hdr.entry;
	// A name that fills all 32 bytes has no NUL, hence the bounded length.
	r.name.assign(hdr.name, strnlen(hdr.name, sizeof hdr.name));
	return r;
}

} // namespace board
