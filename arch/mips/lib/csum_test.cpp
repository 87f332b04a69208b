// The checksum routines against a plain RFC 1071 sum computed here, for every alignment of
// source and destination and every short length; the checksumming copies running into an
// unmapped guard page (vmalloc leaves one after each area) and into refused ranges; and the
// user string length at the end of user memory, on an address space the test builds.
#include <asm/csum_copy.h>
#include <asm/mm/mmu_context.h>
#include <asm/mm/pgtable.h>
#include <asm/strlen_user.h>
#include <asm/thread_info.h>
#include <asm/mm/tlbex.h>
#include <asm/mm/tlbflush.h>
#include <kernel/checksum.h>
#include <kernel/irq/irqflags.h>
#include <kernel/kbench.h>
#include <kernel/ktest.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/sched/sched.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <ktest/test_bare_space.h>

using namespace kernel;

namespace {

struct limit_scope {
	explicit limit_scope(u32 limit) : saved(current_thread_info()->addr_limit)
	{
		current_thread_info()->addr_limit = limit;
	}
	~limit_scope() { current_thread_info()->addr_limit = saved; }
	u32 saved;
};

constexpr u32 user_limit = 0x80000000, kernel_limit = 0;

u32
fold(u32 x)
{
	while (x >> 16)
		x = (x & 0xffff) + (x >> 16);
	return x;
}

// One's-complement values compare modulo 0xffff (0 and 0xffff are both zero).
u32
residue(u32 x)
{
	return fold(x) % 0xffff;
}

// RFC 1071 with 16-bit little-endian words taken from the start of the data.
u32
reference_sum(const u8 *p, size_t n, u32 sum)
{
	u32 acc = fold(sum);
	for (size_t i = 0; i + 1 < n; i += 2)
		acc += u32(p[i]) | u32(p[i + 1]) << 8;
	if (n & 1)
		acc += p[n - 1];
	return residue(acc);
}

// Bytes with high bits set, so that carries out of every halfword happen.
void
pattern_fill(u8 *p, size_t n, u32 seed)
{
	for (size_t i = 0; i < n; i++)
		p[i] = u8(0xf7 - (seed + i * 13) % 29);
}

constexpr u32 sums[] = {0, 0xffffffff, 0x1234abcd};

} // namespace

KTEST(mips_csum, partial_sum_matches_the_reference_at_every_alignment)
{
	static u8 buf[4200];
	pattern_fill(buf, sizeof buf, 5);
	for (size_t align = 0; align < 4; align++) {
		for (size_t len = 0; len <= 64; len++)
			for (u32 sum : sums)
				KTEST_EXPECT_EQ(residue(csum_partial(buf + align, len, sum)),
						reference_sum(buf + align, len, sum));
		const size_t large[] = {1500, 4096, 4099};
		for (size_t len : large)
			KTEST_EXPECT_EQ(residue(csum_partial(buf + align, len, 7)),
					reference_sum(buf + align, len, 7));
	}
	// All ones summed many times: every addition carries.
	static u8 ones[256];
	memset(ones, 0xff, sizeof ones);
	KTEST_EXPECT_EQ(residue(csum_partial(ones + 1, 254, 0xffffffff)), 0u);
	// A zero-length buffer gives the incoming sum back unchanged.
	KTEST_EXPECT_EQ(csum_partial(buf, 0, 0xabcd1234), 0xabcd1234u);
}

KTEST(mips_csum, copies_sum_and_move_every_alignment)
{
	static u8 src[200], dst[200], expect[200];
	pattern_fill(src, sizeof src, 11);
	const size_t lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 31, 32, 33, 63, 64, 65, 100, 150};
	for (size_t s = 0; s < 4; s++)
		for (size_t d = 0; d < 4; d++)
			for (size_t len : lengths) {
				memset(dst, 0xee, sizeof dst);
				memset(expect, 0xee, sizeof expect);
				memcpy(expect + d, src + s, len);
				const u32 ref = reference_sum(src + s, len, 0x5555);
				KTEST_EXPECT_EQ(residue(csum_partial_copy_nocheck(src + s, dst + d,
										 len, 0x5555)),
						ref);
				KTEST_EXPECT(memcmp(dst, expect, sizeof dst) == 0);

				memset(dst, 0xee, sizeof dst);
				int err = 0;
				KTEST_EXPECT_EQ(residue(__csum_partial_copy_kernel(src + s, dst + d,
										  len, 0x5555,
										  &err)),
						ref);
				KTEST_EXPECT_EQ(err, 0);
				KTEST_EXPECT(memcmp(dst, expect, sizeof dst) == 0);
			}
}

// Every summing routine against the byte-wise reference, for each length up to 300 and each
// start alignment of source and destination: on all-ones words, whose every addition carries
// into the upper half of the accumulator, and on mixed bytes. The copies must also move
// exactly the bytes asked for.
KTEST(mips_csum, word_loops_match_the_bytewise_sum_over_every_length_and_alignment)
{
	constexpr size_t max_len = 300;
	alignas(4) static u8 src[max_len + 8], dst[max_len + 8], expect[max_len + 8];
	for (int fill = 0; fill < 2; fill++) {
		if (fill == 0)
			memset(src, 0xff, sizeof src);
		else
			pattern_fill(src, sizeof src, 3);
		for (size_t len = 0; len <= max_len; len++)
			for (size_t s = 0; s < 4; s++) {
				const u32 ref = reference_sum(src + s, len, 0xffffffff);
				KTEST_EXPECT_EQ(residue(csum_partial(src + s, len, 0xffffffff)), ref);
				for (size_t d = 0; d < 4; d++) {
					memset(dst, 0xee, sizeof dst);
					memset(expect, 0xee, sizeof expect);
					memcpy(expect + d, src + s, len);
					int err = 0;
					const u32 copied = d & 1
						? csum_partial_copy_nocheck(src + s, dst + d, len, 0xffffffff)
						: __csum_partial_copy_kernel(src + s, dst + d, len,
									     0xffffffff, &err);
					KTEST_EXPECT_EQ(residue(copied), ref);
					KTEST_EXPECT_EQ(err, 0);
					KTEST_EXPECT(memcmp(dst, expect, sizeof dst) == 0);
				}
				// The receive copy of a frame: whole words from the boundary two bytes
				// before the destination, the sum from the fifteenth byte on.
				if (len <= 14 || len + 4 + s + 3 > sizeof src)
					continue;
				const u8 *frame = src + 4 + s;
				const size_t words = (len + 2 + 3) / 4;
				memset(dst, 0xee, sizeof dst);
				memset(expect, 0xee, sizeof expect);
				memcpy(expect, frame - 2, 4 * words);
				const u32 summed = csum_copy_frame_shifted(dst + 2, frame, len);
				KTEST_EXPECT_EQ(residue(summed), reference_sum(frame + 14, len - 14, 0));
				KTEST_EXPECT(memcmp(dst, expect, sizeof dst) == 0);
			}
	}
}

// Copying in from a source that runs into the guard page: the bytes before it are copied and
// summed, the rest of the destination is zero, and the error word says -EFAULT. Copying out
// into the guard page returns -1 with the same error.
KTEST(mips_csum, faulting_user_copies_report_and_zero_the_tail)
{
	limit_scope scope(kernel_limit);
	u8 *page = static_cast<u8 *>(vmalloc(4096));
	KTEST_ASSERT(page != nullptr);
	pattern_fill(page, 4096, 3);
	const struct {
		size_t valid;	// bytes before the guard page
		size_t len;
	} cases[] = {{0, 8}, {1, 2}, {2, 9}, {3, 4}, {5, 20}, {16, 48}, {17, 40},
		     {31, 70}, {33, 34}, {40, 100}};
	static u8 dst[128];
	for (const auto &c : cases)
		for (size_t d = 0; d < 4; d++) {
			const u8 *at = page + 4096 - c.valid;
			memset(dst, 0xaa, sizeof dst);
			int err = 0;
			const u32 sum = csum_and_copy_from_user(user_ptr<const void>(uintptr_t(at)),
								dst + d, c.len, 0x77, &err);
			KTEST_EXPECT_EQ(err, -14);
			KTEST_EXPECT_EQ(residue(sum), reference_sum(at, c.valid, 0x77));
			KTEST_EXPECT(memcmp(dst + d, at, c.valid) == 0);
			for (size_t i = c.valid; i < c.len; i++)
				KTEST_EXPECT_EQ(dst[d + i], u8(0));
			KTEST_EXPECT_EQ(dst[d + c.len], u8(0xaa));

			err = 0;
			KTEST_EXPECT_EQ(csum_and_copy_to_user(dst, user_ptr<void>(uintptr_t(at)),
							      c.len, 0x77, &err),
					u32(-1));
			KTEST_EXPECT_EQ(err, -14);
		}
	// Entirely inside the page: no error, and the error word is left alone.
	int err = 5;
	const u32 sum = csum_and_copy_from_user(user_ptr<const void>(uintptr_t(page + 4000)), dst,
						96, 0, &err);
	KTEST_EXPECT_EQ(err, 5);
	KTEST_EXPECT_EQ(residue(sum), reference_sum(page + 4000, 96, 0));
	vfree(page);
}

KTEST(mips_csum, refused_ranges_fail_without_touching_memory)
{
	limit_scope scope(user_limit);
	u8 src[16], dst[16];
	pattern_fill(src, sizeof src, 1);
	memset(dst, 0x55, sizeof dst);
	int err = 0;
	csum_and_copy_from_user(user_ptr<const void>(uintptr_t(src)), dst, 16, 0, &err);
	KTEST_EXPECT_EQ(err, -14);
	for (u8 b : dst)
		KTEST_EXPECT_EQ(b, u8(0));
	err = 0;
	memset(dst, 0x55, sizeof dst);
	KTEST_EXPECT_EQ(csum_and_copy_to_user(src, user_ptr<void>(uintptr_t(dst)), 16, 0, &err),
			u32(-1));
	KTEST_EXPECT_EQ(err, -14);
	KTEST_EXPECT_EQ(dst[0], u8(0x55));
	// A range reaching past the end of user memory.
	err = 0;
	KTEST_EXPECT_EQ(csum_and_copy_to_user(src, user_ptr<void>(0x7ffffff8), 9, 0, &err),
			u32(-1));
	KTEST_EXPECT_EQ(err, -14);
}

namespace {

// One writable anonymous page at the very end of user memory, in an address space switched
// in for the test's duration.
constexpr u32 last_page = 0x7ffff000;

struct last_user_page : test_bare_space {
	u8 *bytes = reinterpret_cast<u8 *>(uintptr_t(last_page));
	bool populated = !(mm_fault_dispatch(&mm, &area, last_page, FAULT_REQ_WRITE) &
			   FAULT_RES_ERROR);

	last_user_page()
		: test_bare_space(last_page, 1, VMA_READ | VMA_WRITE | VMA_MAYREAD | VMA_MAYWRITE)
	{
	}
};

size_t
user_strlen(u32 address)
{
	return strlen_user(user_ptr<const char>(address));
}

} // namespace

KTEST(mips_strlen_user, stops_at_the_nul_the_fault_or_the_end_of_user_memory)
{
	{
		limit_scope scope(kernel_limit);
		KTEST_EXPECT_EQ(user_strlen(u32(uintptr_t("hello"))), size_t(6));
		KTEST_EXPECT_EQ(user_strlen(u32(uintptr_t(""))), size_t(1));
		KTEST_EXPECT_EQ(__strlen_kernel_asm("kernel"), size_t(7));
		// Nothing maps this user page.
		KTEST_EXPECT_EQ(user_strlen(0x7fff0000), size_t(0));
	}
	{
		limit_scope scope(user_limit);
		KTEST_EXPECT_EQ(user_strlen(u32(uintptr_t("hello"))), size_t(0));
		KTEST_EXPECT_EQ(user_strlen(0x7fff0000), size_t(0));
	}
	last_user_page space;
	KTEST_ASSERT(space.populated);
	memset(space.bytes, 'x', 4096);
	const struct {
		u32 nul_at;	// offset of the NUL in the page, or 4096 for none
		u32 start;	// where the string starts in the page
		size_t expect;
	} cases[] = {
		{4095, 0, 4096},	// the NUL in the last user byte
		{4095, 4095, 1},
		{100, 96, 5},
		{4096, 0, 0},		// runs on into kernel memory: refused
		{4096, 4095, 0},
	};
	limit_scope scope(user_limit);
	for (const auto &c : cases) {
		memset(space.bytes, 'x', 4096);
		if (c.nul_at < 4096)
			space.bytes[c.nul_at] = 0;
		KTEST_EXPECT_EQ(user_strlen(last_page + c.start), c.expect);
	}
}

// Checksumming one full-sized Ethernet payload, aligned.
KBENCH(csum_partial_1500, "packet")
{
	static u8 buf[1500];
	pattern_fill(buf, sizeof buf, 9);
	kbench_setup_done();
	volatile u32 sum = 0;
	for (int i = 0; i < 20; i++)
		sum = csum_partial(buf, sizeof buf, sum);
	kbench_teardown_begins();
	return 20;
}
