// The user-memory primitives on kernel buffers (address limit raised to the kernel's),
// on a vmalloc page followed by its unmapped guard page (a copy that runs into it stops
// exactly there), and on user addresses that nothing maps.
#include <asm/thread_info.h>
#include <kernel/ktest.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>

using namespace kernel;

namespace {

// Runs with the given address limit, restoring the old one after.
struct limit_scope {
	explicit limit_scope(u32 limit) : saved(current_thread_info()->addr_limit)
	{
		current_thread_info()->addr_limit = limit;
	}
	~limit_scope() { current_thread_info()->addr_limit = saved; }
	u32 saved;
};

constexpr u32 user_limit = 0x80000000, kernel_limit = 0;
constexpr u32 unmapped_user = 0x7fff0000;

void
pattern_fill(u8 *p, size_t n, u8 seed)
{
	for (size_t i = 0; i < n; i++)
		p[i] = u8(seed + i * 7);
}

} // namespace

KTEST(mips_uaccess, copies_every_alignment_and_length)
{
	limit_scope scope(kernel_limit);
	static u8 src[160], dst[160], expect[160];
	const size_t lengths[] = {0, 1, 3, 4, 5, 15, 16, 17, 31, 32, 33, 63, 64, 68, 100, 127, 150};
	for (size_t so = 0; so < 4; so++)
		for (size_t d = 0; d < 4; d++)
			for (size_t len : lengths) {
				pattern_fill(src, sizeof src, u8(so * 4 + d));
				memset(dst, 0xee, sizeof dst);
				memset(expect, 0xee, sizeof expect);
				memcpy(expect + d, src + so, len);
				KTEST_EXPECT_EQ(copy_from_user(dst + d,
							       user_ptr<const void>(uintptr_t(src + so)),
							       len),
						size_t(0));
				KTEST_EXPECT(memcmp(dst, expect, sizeof dst) == 0);
				memset(dst, 0xee, sizeof dst);
				KTEST_EXPECT_EQ(copy_to_user(user_ptr<void>(uintptr_t(dst + d)),
							     src + so, len),
						size_t(0));
				KTEST_EXPECT(memcmp(dst, expect, sizeof dst) == 0);
			}
}

// A copy that runs into the guard page stops at its first byte: the exact count missing,
// and (copying in) those destination bytes zeroed.
KTEST(mips_uaccess, short_copies_report_exactly_what_is_missing)
{
	limit_scope scope(kernel_limit);
	u8 *page = static_cast<u8 *>(vmalloc(4096));
	KTEST_ASSERT(page != nullptr);
	pattern_fill(page, 4096, 3);
	u8 buf[128];
	// Faults in either block of a round, in the block after the rounds, in the words, and
	// in the tail.
	const struct {
		size_t valid;	// bytes before the guard page
		size_t len;
	} cases[] = {{5, 20}, {0, 8}, {16, 48}, {17, 40}, {1, 1}, {3, 4}, {33, 96}, {40, 100},
		     {64, 120}, {70, 127}, {100, 127}, {36, 44}, {42, 43}, {0, 64}};
	for (const auto &c : cases) {
		u8 *at = page + 4096 - c.valid;
		memset(buf, 0xaa, sizeof buf);
		KTEST_EXPECT_EQ(copy_from_user(buf, user_ptr<const void>(uintptr_t(at)), c.len),
				c.len - (c.valid < c.len ? c.valid : c.len));
		KTEST_EXPECT(memcmp(buf, at, c.valid) == 0);
		for (size_t i = c.valid; i < c.len; i++)
			KTEST_EXPECT_EQ(buf[i], u8(0));
		KTEST_EXPECT_EQ(buf[c.len], u8(0xaa));
		KTEST_EXPECT_EQ(copy_to_user(user_ptr<void>(uintptr_t(at)), buf, c.len),
				c.len - c.valid);
		KTEST_EXPECT_EQ(clear_user(user_ptr<void>(uintptr_t(at)), c.len), c.len - c.valid);
		for (size_t i = 0; i < c.valid; i++)
			KTEST_EXPECT_EQ(at[i], u8(0));
	}
	// A string that runs into the guard page without a NUL is a fault.
	memset(page + 4096 - 8, 'x', 8);
	char text[32];
	KTEST_EXPECT_EQ(strnlen_user(user_ptr<const char>(uintptr_t(page + 4088)), 32), 0l);
	KTEST_EXPECT_EQ(strncpy_from_user(text, user_ptr<const char>(uintptr_t(page + 4088)), 32),
			-14l);
	vfree(page);
}

KTEST(mips_uaccess, bad_addresses_fail_without_touching_memory)
{
	u8 src[16], dst[16];
	pattern_fill(src, sizeof src, 1);
	{
		// A user task may not name kernel memory, nor a range reaching 0x80000000.
		limit_scope scope(user_limit);
		memset(dst, 0x55, sizeof dst);
		KTEST_EXPECT_EQ(copy_from_user(dst, user_ptr<const void>(uintptr_t(src)), 16),
				size_t(16));
		for (u8 b : dst)
			KTEST_EXPECT_EQ(b, u8(0));
		KTEST_EXPECT_EQ(copy_to_user(user_ptr<void>(uintptr_t(dst)), src, 16), size_t(16));
		KTEST_EXPECT_EQ(dst[0], u8(0));
		KTEST_EXPECT_EQ(copy_to_user(user_ptr<void>(0x7ffffff8), src, 8), size_t(8));
		KTEST_EXPECT_EQ(clear_user(user_ptr<void>(uintptr_t(dst)), 4), size_t(4));
		KTEST_EXPECT_EQ(strnlen_user(user_ptr<const char>(uintptr_t("abc")), 8), 0l);
		char text[8];
		KTEST_EXPECT_EQ(strncpy_from_user(text, user_ptr<const char>(uintptr_t("abc")), 8),
				-14l);
		KTEST_EXPECT(!access_ok(0x7ffffff0, 0x10));
		KTEST_EXPECT(access_ok(0x7ffffff0, 0x0f));
		KTEST_EXPECT(!access_ok(0x10, 0xfffffff8));
	}
	// Nothing maps these user pages: every primitive reports the fault.
	const u32 limits[] = {user_limit, kernel_limit};
	for (u32 limit : limits) {
		limit_scope scope(limit);
		memset(dst, 0x55, sizeof dst);
		KTEST_EXPECT_EQ(copy_from_user(dst, user_ptr<const void>(unmapped_user + 1), 13),
				size_t(13));
		KTEST_EXPECT_EQ(dst[0], u8(0));
		KTEST_EXPECT_EQ(dst[12], u8(0));
		KTEST_EXPECT_EQ(dst[13], u8(0x55));
		KTEST_EXPECT_EQ(copy_to_user(user_ptr<void>(unmapped_user), src, 16), size_t(16));
		KTEST_EXPECT_EQ(clear_user(user_ptr<void>(unmapped_user), 100), size_t(100));
		KTEST_EXPECT_EQ(strnlen_user(user_ptr<const char>(unmapped_user), 8), 0l);
		char text[8];
		KTEST_EXPECT_EQ(strncpy_from_user(text, user_ptr<const char>(unmapped_user), 8),
				-14l);
		u32 word = 7;
		KTEST_EXPECT_EQ(get_user(word, user_ptr<const u32>(unmapped_user)), -14);
		KTEST_EXPECT_EQ(word, 0u);
		KTEST_EXPECT_EQ(put_user(word, user_ptr<u32>(unmapped_user)), -14);
	}
}

KTEST(mips_uaccess, strings_stop_at_the_nul_or_the_count)
{
	limit_scope scope(kernel_limit);
	static const char hello[] = "hello";
	const struct {
		long n;
		long strnlen;
		long strncpy;
	} cases[] = {{10, 6, 5}, {6, 6, 5}, {5, 6, 5}, {3, 4, 3}, {0, 1, 0}};
	for (const auto &c : cases) {
		char text[16];
		memset(text, '#', sizeof text);
		const user_ptr<const char> s{uintptr_t(hello)};
		KTEST_EXPECT_EQ(strnlen_user(s, c.n), c.strnlen);
		KTEST_EXPECT_EQ(strncpy_from_user(text, s, c.n), c.strncpy);
		KTEST_EXPECT(memcmp(text, hello, size_t(c.strncpy)) == 0);
		// The NUL is copied when it was reached, nothing past the count ever.
		KTEST_EXPECT_EQ(text[c.strncpy], c.n > 5 ? '\0' : '#');
	}
	u32 word = 0;
	const u32 value = 0xcafe1234;
	KTEST_EXPECT_EQ(put_user(value, user_ptr<u32>(uintptr_t(&word))), 0);
	u32 back = 0;
	KTEST_EXPECT_EQ(get_user(back, user_ptr<const u32>(uintptr_t(&word))), 0);
	KTEST_EXPECT_EQ(back, value);
}
