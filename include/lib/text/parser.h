// Option tokens: classifying one option of a comma-separated list (mount options and the
// like) by the first pattern of a table it matches, and reading the pattern's converted
// arguments out of the option text. Patterns know "%s" (with an optional width), "%d", "%u",
// "%o", "%x" and "%%".
#pragma once

#include <lib/types.h>

namespace kernel {

struct match_table_entry {
	int token;
	const char *pattern;	// null in the last entry, whose token reports "no match"
};
using match_table = match_table_entry[];

// One converted argument: [from, to) of the option text.
struct match_arg {
	char *from;
	char *to;
};

constexpr int MAX_OPT_ARGS = 3;

// The token of the first entry whose pattern matches all of s; args (MAX_OPT_ARGS entries)
// receive the arguments of that pattern.
[[nodiscard]] int match_token(char *s, const match_table_entry *table, match_arg args[]);

// The argument read as a number (base 0, 8 or 16) into *result: 0, -EINVAL when it holds no
// digit (*result untouched), -ENOMEM when no temporary buffer could be had.
[[nodiscard]] int match_number(const match_arg *arg, int *result, int base);
[[nodiscard]] int match_int(const match_arg *arg, int *result);
[[nodiscard]] int match_octal(const match_arg *arg, int *result);
[[nodiscard]] int match_hex(const match_arg *arg, int *result);

// Copies the argument, truncated to size - 1 characters and terminated (nothing when size
// is 0); returns the argument's full length.
size_t match_strlcpy(char *dest, const match_arg *arg, size_t size);
// The argument as a new kmalloc string, or null.
[[nodiscard]] char *match_strdup(const match_arg *arg);

// Whether all of text matches pattern, where '?' is any one character and '*' any run.
[[nodiscard]] bool match_wildcard(const char *pattern, const char *text);

} // namespace kernel
