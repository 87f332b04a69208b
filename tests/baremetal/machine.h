// What each machine provides to a bare-metal program: one console byte out and the way to
// stop. The board and the comparison machine each have their own object file; the same
// program is linked once against each.
#pragma once

extern "C" {
void console_putc(char c);
[[noreturn]] void machine_exit(int status);
}
