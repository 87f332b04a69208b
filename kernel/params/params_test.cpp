// The parameter parser on the board, over a table of its own: typed values, quoting, words
// nobody claims, and the words after a lone "--".
#include <kernel/ktest.h>
#include <kernel/module/moduleparam.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Both tests run params_parse_string over one three-entry table whose entries point at the
// variables below, while note_unclaimed gathers the words that the table does not match. The
// parser writes terminators into the line, so each test passes a local array and not a literal.
int number;
bool flag;
char *text;

// Level -1 lies in the -1 to -1 range both tests pass; an entry outside it would be skipped with
// success, its variable unchanged.
const kernel_param table[] = {
	{.name = "number", .ops = &param_ops_int, .perm = 0, .level = -1, .flags = 0, .arg = &number},
	{.name = "flag", .ops = &param_ops_bool, .perm = 0, .level = -1, .flags = 0, .arg = &flag},
	{.name = "text", .ops = &param_ops_charp, .perm = 0, .level = -1, .flags = 0, .arg = &text},
};

char unclaimed[64];

int
note_unclaimed(char *param, char *val, const char *)
{
	strlcat(unclaimed, param, sizeof unclaimed);
	if (val) {
		strlcat(unclaimed, "=", sizeof unclaimed);
		strlcat(unclaimed, val, sizeof unclaimed);
	}
	strlcat(unclaimed, ";", sizeof unclaimed);
	return 0;
}

KTEST(params, values_quotes_unclaimed_words_and_the_rest)
{
	char line[] = "number=-42 flag text=\"two words\" other=1 bare -- a b";
	// The callback only appends, so the buffer has to start empty.
	unclaimed[0] = 0;
	char *rest = params_parse_string("ktest", line, table, 3, -1, -1, note_unclaimed);
	KTEST_EXPECT_EQ(number, -42);
	KTEST_EXPECT(flag);
	KTEST_EXPECT_STREQ(text, "two words");
	KTEST_EXPECT_STREQ(unclaimed, "other=1;bare;");
	KTEST_EXPECT(!IS_ERR_OR_NULL(rest));
	KTEST_EXPECT_STREQ(rest, "a b");
}

KTEST(params, a_bad_value_stops_the_parse_with_an_error)
{
	char line[] = "number=12x flag";
	flag = false;
	char *rest = params_parse_string("ktest", line, table, 3, -1, -1, note_unclaimed);
	KTEST_EXPECT(IS_ERR(rest));
	// "flag" follows the bad word, so a false value shows the parse went no further.
	KTEST_EXPECT(!flag);
}

} // namespace

} // namespace kernel
