// The boot loader stand-in: CRC-32, legacy images (a good one and a table of bad ones), ELF
// executables and the hand-off area.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot/crc32.h"
#include "boot/loader.h"
#include "bus.h"

using namespace board;

namespace {

constexpr uint32_t ram_bytes = 16u << 20;
constexpr uint32_t limit = ram_bytes - handoff_area_size;

TEST(crc32, matches_the_standard_check_values)
{
	EXPECT_EQ(crc32("", 0), 0u);
	EXPECT_EQ(crc32("123456789", 9), 0xcbf43926u);
	const char fox[] = "The quick brown fox jumps over the lazy dog";
	EXPECT_EQ(crc32(fox, sizeof fox - 1), 0x414fa339u);
	uint8_t zeros[32] = {};
	EXPECT_EQ(crc32(zeros, sizeof zeros), 0x190a55adu);
}

TEST(crc32, continues_across_pieces)
{
	EXPECT_EQ(crc32("6789", 4, crc32("12345", 5)), 0xcbf43926u);
}

void
put_be32(std::vector<uint8_t> &f, size_t at, uint32_t v)
{
	f[at] = uint8_t(v >> 24);
	f[at + 1] = uint8_t(v >> 16);
	f[at + 2] = uint8_t(v >> 8);
	f[at + 3] = uint8_t(v);
}

struct image_fields {
	uint32_t magic = legacy::magic;
	uint32_t load = 0x80010000, entry = 0x80010040;
	uint8_t os = 5, arch = legacy::arch_mips, type = legacy::type_kernel,
		comp = legacy::comp_none;
	const char *name = "vemlo test";
};

std::vector<uint8_t>
payload()
{
	std::vector<uint8_t> d(1000);
	for (size_t i = 0; i < d.size(); i++)
		d[i] = uint8_t(i * 7 + 3);
	return d;
}

// An image as mkimage writes it: the header, its CRC over the header with the CRC field
// zero, and the data's CRC.
std::vector<uint8_t>
make_image(const image_fields &h, const std::vector<uint8_t> &data)
{
	std::vector<uint8_t> f(64, 0);
	put_be32(f, 0, h.magic);
	put_be32(f, 8, 0x5f000000);
	put_be32(f, 12, uint32_t(data.size()));
	put_be32(f, 16, h.load);
	put_be32(f, 20, h.entry);
	put_be32(f, 24, crc32(data.data(), data.size()));
	f[28] = h.os;
	f[29] = h.arch;
	f[30] = h.type;
	f[31] = h.comp;
	std::strncpy(reinterpret_cast<char *>(&f[32]), h.name, 32);
	put_be32(f, 4, crc32(f.data(), 64));
	f.insert(f.end(), data.begin(), data.end());
	return f;
}

TEST(legacy_image, a_good_image_loads_at_its_load_address)
{
	bus b(ram_bytes);
	auto data = payload();
	load_result r = load_legacy_image(b, make_image({}, data), limit);
	ASSERT_TRUE(r.ok) << r.error;
	EXPECT_EQ(r.entry, 0x80010040u);
	EXPECT_EQ(r.name, "vemlo test");
	std::vector<uint8_t> back(data.size());
	ASSERT_TRUE(b.read_block(0x10000, back.data(), uint32_t(back.size())));
	EXPECT_EQ(back, data);
}

TEST(legacy_image, kseg1_load_addresses_and_standalone_programs_are_accepted)
{
	bus b(ram_bytes);
	image_fields h;
	h.load = 0xa0200000;
	h.entry = 0xa0200000;
	h.type = legacy::type_standalone;
	load_result r = load_legacy_image(b, make_image(h, payload()), limit);
	ASSERT_TRUE(r.ok) << r.error;
	uint32_t v;
	ASSERT_TRUE(b.read(0x200000, 1, v));
	EXPECT_EQ(v, 3u);
}

TEST(legacy_image, header_layout_is_fixed)
{
	EXPECT_EQ(sizeof(legacy_header), 64u);
}

struct bad_image {
	const char *what;
	std::vector<uint8_t> file;
	const char *message;	// a part of the one-line error
};

std::vector<bad_image>
bad_images()
{
	std::vector<bad_image> v;
	auto data = payload();
	auto good = make_image({}, data);
	image_fields h;

	h = {};
	h.magic = 0x12345678;
	v.push_back({"bad magic", make_image(h, data), "bad magic"});

	auto f = good;
	f[40] ^= 1;	// a name byte: the header CRC no longer matches
	v.push_back({"header CRC", f, "bad header CRC"});

	f = good;
	f[64 + 500] ^= 0x80;
	v.push_back({"data CRC", f, "bad data CRC"});

	f = good;
	f.resize(64 + 999);
	v.push_back({"truncated data", f, "truncated"});

	f = good;
	f.resize(40);
	v.push_back({"truncated header", f, "truncated"});

	v.push_back({"empty file", {}, "truncated"});

	h = {};
	h.arch = 2;	// ARM
	v.push_back({"wrong arch", make_image(h, data), "wrong architecture"});

	h = {};
	h.comp = 1;
	v.push_back({"compressed", make_image(h, data), "compressed image (gzip"});

	h = {};
	h.type = 3;	// ramdisk
	v.push_back({"wrong type", make_image(h, data), "unsupported image type"});

	h = {};
	h.load = 0x00010000;
	v.push_back({"kuseg load address", make_image(h, data), "not in kseg0 or kseg1"});

	h = {};
	h.load = 0x80000000 + limit - 100;
	v.push_back({"past RAM", make_image(h, data), "does not fit"});
	return v;
}

TEST(legacy_image, bad_images_are_refused_with_a_message_naming_the_fault)
{
	for (const auto &bad : bad_images()) {
		bus b(ram_bytes);
		load_result r = load_legacy_image(b, bad.file, limit);
		EXPECT_FALSE(r.ok) << bad.what;
		EXPECT_NE(r.error.find(bad.message), std::string::npos)
			<< bad.what << ": " << r.error;
		EXPECT_EQ(r.error.find('\n'), std::string::npos) << bad.what;
		uint32_t v;
		ASSERT_TRUE(b.read(0x10000, 4, v));
		EXPECT_EQ(v, 0u) << bad.what << ": RAM changed";
	}
}

// A minimal ELF32 little-endian MIPS executable with one PT_LOAD segment.
std::vector<uint8_t>
make_elf(const std::vector<uint8_t> &code, uint32_t vaddr, uint32_t memsz, uint32_t entry)
{
	std::vector<uint8_t> f(52 + 32, 0);
	auto put16 = [&](size_t at, uint16_t v) {
		f[at] = uint8_t(v);
		f[at + 1] = uint8_t(v >> 8);
	};
	auto put32 = [&](size_t at, uint32_t v) {
		for (int i = 0; i < 4; i++)
			f[at + i] = uint8_t(v >> (8 * i));
	};
	std::memcpy(f.data(), "\177ELF\1\1\1", 7);
	put16(16, 2);	// ET_EXEC
	put16(18, 8);	// EM_MIPS
	put32(20, 1);
	put32(24, entry);
	put32(28, 52);	// phoff
	put16(40, 52);
	put16(42, 32);
	put16(44, 1);
	put32(52 + 0, 1);	// PT_LOAD
	put32(52 + 4, 84);	// offset
	put32(52 + 8, vaddr);
	put32(52 + 12, vaddr & 0x1fffffff);
	put32(52 + 16, uint32_t(code.size()));
	put32(52 + 20, memsz);
	put32(52 + 24, 5);
	put32(52 + 28, 4);
	f.insert(f.end(), code.begin(), code.end());
	return f;
}

TEST(elf, loads_segments_and_zeroes_bss)
{
	bus b(ram_bytes);
	uint32_t junk = 0xdeadbeef;
	ASSERT_TRUE(b.write_block(0x20000 + 8, &junk, 4));
	std::vector<uint8_t> code = {1, 2, 3, 4, 5, 6, 7, 8};
	load_result r = load_elf(b, make_elf(code, 0x80020000, 64, 0x80020004), limit);
	ASSERT_TRUE(r.ok) << r.error;
	EXPECT_EQ(r.entry, 0x80020004u);
	uint8_t back[16];
	ASSERT_TRUE(b.read_block(0x20000, back, 16));
	EXPECT_EQ(back[0], 1);
	EXPECT_EQ(back[7], 8);
	for (int i = 8; i < 16; i++)
		EXPECT_EQ(back[i], 0) << i;
}

TEST(elf, malformed_files_are_refused_clearly)
{
	std::vector<uint8_t> code = {1, 2, 3, 4};
	auto good = make_elf(code, 0x80020000, 4, 0x80020000);
	struct {
		const char *what;
		std::vector<uint8_t> file;
		const char *message;
	} cases[] = {
		{"not elf", std::vector<uint8_t>(100, 0), "not an ELF file"},
		{"short", std::vector<uint8_t>(good.begin(), good.begin() + 20), "truncated"},
		{"64-bit", good, "not a 32-bit"},
		{"big-endian", good, "not a little-endian"},
		{"arm", good, "not a MIPS"},
		{"relocatable", good, "not an executable"},
		{"segment past end", good, "segment 0 data lies past"},
		{"kuseg", make_elf(code, 0x00400000, 4, 0x00400000), "not in kseg0 or kseg1"},
		{"too big", make_elf(code, 0x80000000 + limit - 2, 4, 0x80000000), "does not fit"},
		{"phdrs past end", good, "program headers lie past"},
	};
	cases[2].file[4] = 2;
	cases[3].file[5] = 2;
	cases[4].file[18] = 40;
	cases[5].file[16] = 1;
	cases[6].file[52 + 16] = 0xff;
	cases[9].file[28] = 0xf0;
	for (const auto &c : cases) {
		bus b(ram_bytes);
		load_result r = load_elf(b, c.file, limit);
		EXPECT_FALSE(r.ok) << c.what;
		EXPECT_NE(r.error.find(c.message), std::string::npos) << c.what << ": " << r.error;
	}
}

uint32_t
word_at(bus &b, uint32_t kseg0_addr)
{
	uint32_t v = 0;
	EXPECT_TRUE(b.read(kseg0_addr & 0x1fffffff, 4, v));
	return v;
}

std::string
string_at(bus &b, uint32_t kseg0_addr)
{
	std::string s;
	for (uint32_t a = kseg0_addr & 0x1fffffff;; a++) {
		uint32_t c;
		if (!b.read(a, 1, c) || c == 0)
			return s;
		s += char(c);
	}
}

TEST(handoff, leaves_the_board_information_and_the_arguments_at_the_top_of_ram)
{
	bus b(ram_bytes);
	handoff_regs regs;
	std::string error;
	ASSERT_TRUE(handoff_prepare(b, {"console=ttyS0", "debug"}, regs, error)) << error;

	// k0 points at a word that points at the block.
	uint32_t block = word_at(b, regs.k0);
	EXPECT_GE(block & 0x1fffffff, limit);
	EXPECT_EQ(block >> 29, 4u);	// kseg0
	EXPECT_EQ(word_at(b, block + 28), ram_bytes);
	EXPECT_EQ(word_at(b, block + 32), 0x10000000u);
	EXPECT_EQ(word_at(b, block + 36), 0x00800000u);
	EXPECT_EQ(word_at(b, block + 0), 0u);
	EXPECT_EQ(word_at(b, block + 24), 0u);

	EXPECT_EQ(regs.a0, 3u);
	EXPECT_EQ(string_at(b, word_at(b, regs.a1)), "vemlo");
	EXPECT_EQ(string_at(b, word_at(b, regs.a1 + 4)), "console=ttyS0");
	EXPECT_EQ(string_at(b, word_at(b, regs.a1 + 8)), "debug");
	EXPECT_EQ(word_at(b, regs.a1 + 12), 0u);
	EXPECT_EQ(word_at(b, regs.a2), 0u);	// empty environment
	EXPECT_EQ(regs.a3, 0u);
	for (uint32_t p : {regs.a1, regs.a2, regs.k0, regs.sp})
		EXPECT_GE(p & 0x1fffffff, limit - 0) << std::hex << p;
	EXPECT_EQ(regs.sp, 0x80000000u | limit);
}

TEST(handoff, arguments_that_do_not_fit_are_refused)
{
	bus b(ram_bytes);
	handoff_regs regs;
	std::string error;
	EXPECT_FALSE(handoff_prepare(b, {std::string(5000, 'a')}, regs, error));
	EXPECT_NE(error.find("too long"), std::string::npos);
}

} // namespace
