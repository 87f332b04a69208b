// Formatted output of test programs to standard output: %d %u %x %s %c and %%, with an
// optional 0 flag, width and l modifier. Output is buffered and written a line at a time.
#pragma once

namespace usr {

void print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes what the buffer holds.
void print_flush();

} // namespace usr
