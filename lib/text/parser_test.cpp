// The option-token parser on the board: tables, malformed numbers and the failed
// allocation of the number readers (the image has no allocator yet).
#include <uapi/errno.h>
#include <kernel/ktest.h>
#include <lib/text/parser.h>

namespace kernel {

namespace {

const match_table mount_tokens = {
	{1, "mode=%o"},
	{2, "uid=%u"},
	{3, "sync"},
	{4, "size=%d%%"},
	{0, nullptr},
};

int
token_of(const char *option, match_arg *args)
{
	char text[32];
	size_t i = 0;
	for (; option[i] && i < sizeof(text) - 1; i++)
		text[i] = option[i];
	text[i] = '\0';
	return match_token(text, mount_tokens, args);
}

KTEST(parser, tokens_and_malformed_numbers)
{
	match_arg args[MAX_OPT_ARGS];
	KTEST_EXPECT_EQ(token_of("mode=0755", args), 1);
	KTEST_EXPECT_EQ(args[0].to - args[0].from, 4);
	KTEST_EXPECT_EQ(token_of("uid=10k", args), 0);
	KTEST_EXPECT_EQ(token_of("uid=-", args), 0);
	KTEST_EXPECT_EQ(token_of("sync", args), 3);
	KTEST_EXPECT_EQ(token_of("syncx", args), 0);
	KTEST_EXPECT_EQ(token_of("size=50%", args), 4);
	KTEST_EXPECT_EQ(token_of("size=50", args), 0);
}

KTEST(parser, readers_and_wildcards)
{
	char text[] = "0123456789";
	match_arg arg = {text, text + 10};
	char buf[4];
	KTEST_EXPECT_EQ(match_strlcpy(buf, &arg, sizeof(buf)), size_t(10));
	KTEST_EXPECT_STREQ(buf, "012");

	// Allocation fails in this image, and the value stays as it was.
	int value = 7;
	int err = match_int(&arg, &value);
	if (err == -ENOMEM)
		KTEST_EXPECT_EQ(value, 7);
	else
		KTEST_EXPECT_EQ(value, 01234567);	// leading 0: octal, stops at 8

	KTEST_EXPECT(match_wildcard("a*c", "abc"));
	KTEST_EXPECT(match_wildcard("a*c", "ac"));
	KTEST_EXPECT(!match_wildcard("a*c", "ab"));
	KTEST_EXPECT(match_wildcard("*", ""));
}

} // namespace

} // namespace kernel
