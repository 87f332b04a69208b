// Readers for boot options: integers, integer lists with ranges, sizes with binary suffixes,
// and splitting a command into an argument vector.
#pragma once

#include <lib/env.h>
#include <lib/types.h>

namespace kernel {

// Reads one integer at *str and advances it: 0 nothing read, 1 last number, 2 a ',' followed
// (skipped), 3 a '-' follows (a range; *str stays on the '-').
int get_option(char **str, int *pint);
// Fills ints[1..] from a comma-separated list with ranges a-b, ints[0] with the count; never
// stores past ints[nints - 1]. Returns the first character not parsed.
char *get_options(const char *str, int nints, int *ints);
// A number in any radix with an optional K, M, G, T, P or E suffix (powers of 1024).
u64 memparse(const char *ptr, char **retptr);

// A null-terminated vector of the white-space separated words of a copy of str, or null
// when memory is short; argv_free releases both.
[[nodiscard]] char **argv_split(gfp_t gfp, const char *str, int *argcp);
void argv_free(char **argv);

} // namespace kernel
