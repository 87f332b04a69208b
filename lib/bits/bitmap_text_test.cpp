// Bitmap text forms on the board: printing, parsing back, and rejecting bad text.
#include <uapi/errno.h>
#include <kernel/ktest.h>
#include <lib/bitmap.h>
#include <lib/string.h>

namespace kernel {

// Prints a bitmap in each text form, compares the exact string, parses it back, then checks that
// bad input yields the specific error code.
KTEST(bitmap, hex_round_trip)
{
	u32 map[2] = {0x00000001, 0x80};
	char buf[32];
	KTEST_EXPECT_EQ(bitmap_scnprintf(buf, sizeof(buf), map, 40), 11);
	// Of 40 bits the top group holds 8, hence two digits, a comma and eight digits: 11 characters.
	KTEST_EXPECT_STREQ(buf, "80,00000001");
	u32 back[2] = {~0u, ~0u};
	KTEST_EXPECT_EQ(__bitmap_parse(buf, strlen(buf), back, 40), 0);
	KTEST_EXPECT_EQ(back[0], 1u);
	KTEST_EXPECT_EQ(back[1], 0x80u);
	// The 2 is refused because whitespace precedes it after a digit was already read.
	KTEST_EXPECT_EQ(__bitmap_parse("1, 2", 4, back, 64), -EINVAL);
	KTEST_EXPECT_EQ(__bitmap_parse("123456789", 9, back, 64), -EOVERFLOW);
	KTEST_EXPECT_EQ(__bitmap_parse("", 0, back, 64), -EINVAL);
}

KTEST(bitmap, list_round_trip)
{
	u32 map[3] = {0x0000010f, 0, 0x20};
	char buf[32];
	KTEST_EXPECT_EQ(bitmap_scnlistprintf(buf, sizeof(buf), map, 70), 8);
	KTEST_EXPECT_STREQ(buf, "0-3,8,69");
	u32 back[3] = {};
	KTEST_EXPECT_EQ(bitmap_parselist(buf, back, 70), 0);
	KTEST_EXPECT_EQ(back[0], map[0]);
	KTEST_EXPECT_EQ(back[2], map[2]);
	KTEST_EXPECT_EQ(bitmap_parselist("3-1", back, 70), -EINVAL);
	KTEST_EXPECT_EQ(bitmap_parselist("70", back, 70), -ERANGE);
	// 2^32 would wrap to bit 0; the parser saturates at nbits, here 70, so it stays out of range.
	KTEST_EXPECT_EQ(bitmap_parselist("4294967296", back, 70), -ERANGE);
}

KTEST(bitmap, user_text_is_unreadable_without_user_memory)
{
	u32 map[1];
	KTEST_EXPECT_EQ(bitmap_parselist_user(user_ptr<const char>(0x400000), 3, map, 32), -EFAULT);
	KTEST_EXPECT_EQ(bitmap_parse_user(user_ptr<const char>(0x400000), 3, map, 32), -EFAULT);
}

} // namespace kernel
