// The verdicts of a test program: one line per case ("ok <name>" or "FAIL <name>: why")
// and a closing "N passed, N failed" line.
#pragma once

namespace usr {

// Counts the case and prints its line; why is printed only for a failure.
void check(const char *name, bool ok, const char *why = "");
// A case whose value must equal the expected one; both are printed on a failure.
void check_eq(const char *name, long got, long want);
// Prints the closing line; the number of failed cases.
int check_summary();

} // namespace usr
