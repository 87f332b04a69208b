// The early console's write routine; the console record that carries it is registered by
// architecture set-up.
#pragma once

namespace kernel {

struct console;

void early_console_write(console *con, const char *text, unsigned length);

} // namespace kernel
