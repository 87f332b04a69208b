// What the tty layer offers the console list.
#pragma once

namespace kernel {

// Tells pollers of the tty "console" device's "active" attribute that the console list
// changed.
void tty_console_active_notify();

} // namespace kernel
