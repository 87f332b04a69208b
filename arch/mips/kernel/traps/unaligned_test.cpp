// Misaligned kernel loads and stores of every width and sign, emulated by the address-error
// handler, on their own and in branch delay slots.
#include <asm/traps.h>
#include <kernel/ktest.h>

namespace kernel {

namespace {

alignas(8) u8 bytes[16];

u32 at(unsigned offset) { return u32(uintptr_t(bytes + offset)); }

u32 do_lw(u32 a) { u32 v; __asm__ volatile("lw %0, 0(%1)" : "=r"(v) : "r"(a) : "memory"); return v; }
u32 do_lh(u32 a) { u32 v; __asm__ volatile("lh %0, 0(%1)" : "=r"(v) : "r"(a) : "memory"); return v; }
u32 do_lhu(u32 a) { u32 v; __asm__ volatile("lhu %0, 0(%1)" : "=r"(v) : "r"(a) : "memory"); return v; }
void do_sw(u32 a, u32 v) { __asm__ volatile("sw %0, 0(%1)" : : "r"(v), "r"(a) : "memory"); }
void do_sh(u32 a, u32 v) { __asm__ volatile("sh %0, 0(%1)" : : "r"(v), "r"(a) : "memory"); }

void
fill()
{
	for (unsigned i = 0; i < sizeof bytes; i++)
		bytes[i] = u8(0xf0 + i);	// bytes with the sign bit set
}

} // namespace

KTEST(mips_unaligned, loads_of_every_width_and_sign)
{
	struct {
		const char *name;
		u32 (*load)(u32);
		unsigned offset;
		u32 want;
	} cases[] = {
		{"lw+1", do_lw, 1, 0xf4f3f2f1}, {"lw+2", do_lw, 2, 0xf5f4f3f2},
		{"lw+3", do_lw, 3, 0xf6f5f4f3}, {"lh+1", do_lh, 1, 0xfffff2f1},
		{"lh+3", do_lh, 3, 0xfffff4f3}, {"lhu+1", do_lhu, 1, 0x0000f2f1},
		{"lhu+5", do_lhu, 5, 0x0000f6f5},
	};
	fill();
	for (const auto &c : cases) {
		const u32 before = unaligned_instructions;
		const u32 got = c.load(at(c.offset));
		if (got != c.want)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %08x, want %08x", c.name,
				   got, c.want);
		KTEST_EXPECT_EQ(unaligned_instructions, before + 1);
	}
	// lh of a positive halfword stays positive.
	bytes[9] = 0x12;
	bytes[10] = 0x7f;
	KTEST_EXPECT_EQ(do_lh(at(9)), 0x7f12u);
}

KTEST(mips_unaligned, stores_of_every_width_touch_only_their_bytes)
{
	struct {
		const char *name;
		void (*store)(u32, u32);
		unsigned offset, size;
	} cases[] = {
		{"sw+1", do_sw, 1, 4}, {"sw+2", do_sw, 2, 4}, {"sw+3", do_sw, 3, 4},
		{"sh+1", do_sh, 1, 2}, {"sh+7", do_sh, 7, 2},
	};
	for (const auto &c : cases) {
		fill();
		c.store(at(c.offset), 0x44332211);
		for (unsigned i = 0; i < sizeof bytes; i++) {
			u8 want = u8(0xf0 + i);
			if (i >= c.offset && i < c.offset + c.size)
				want = u8(0x11 * (i - c.offset + 1));
			if (bytes[i] != want)
				ktest_fail(ktest_self, __FILE__, __LINE__, "%s: byte %u is %02x, want %02x",
					   c.name, i, bytes[i], want);
		}
	}
}

// In a delay slot the load lands in its register and execution goes where the branch goes:
// the skipped instruction after a taken branch never runs, the one after a not-taken branch
// does, and a linking branch links.
KTEST(mips_unaligned, delay_slot_accesses_follow_the_branch)
{
	fill();
	u32 v, marker = 0;
	__asm__ volatile(".set push\n\t.set noreorder\n"
			 "\tbeq $0, $0, 1f\n\tlw %0, 0(%2)\n\tli %1, 1\n1:\n\t.set pop"
			 : "=&r"(v), "+r"(marker) : "r"(at(2)) : "memory");
	KTEST_EXPECT_EQ(v, 0xf5f4f3f2u);
	KTEST_EXPECT_EQ(marker, 0u);

	__asm__ volatile(".set push\n\t.set noreorder\n"
			 "\tbne $0, $0, 1f\n\tlhu %0, 0(%2)\n\tli %1, 2\n1:\n\t.set pop"
			 : "=&r"(v), "+r"(marker) : "r"(at(3)) : "memory");
	KTEST_EXPECT_EQ(v, 0xf4f3u);
	KTEST_EXPECT_EQ(marker, 2u);

	u32 link, expected_link;
	__asm__ volatile(".set push\n\t.set noreorder\n"
			 "\tbgezal $0, 1f\n\tsh %3, 0(%4)\n"
			 "2:\tli %1, 3\n1:\n\tmove %0, $31\n\tla %2, 2b\n\t.set pop"
			 : "=&r"(link), "+r"(marker), "=&r"(expected_link)
			 : "r"(0x5566u), "r"(at(1))
			 : "$31", "memory");
	KTEST_EXPECT_EQ(link, expected_link);
	KTEST_EXPECT_EQ(marker, 2u);
	KTEST_EXPECT_EQ(bytes[1], 0x66);
	KTEST_EXPECT_EQ(bytes[2], 0x55);
}

} // namespace kernel
