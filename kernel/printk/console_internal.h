// What the console list and the console lock share inside the log's code.
#pragma once

#include <kernel/printk/console.h>

namespace kernel {

// A just-registered console that alone receives the replayed log; cleared by console_unlock.
extern console *exclusive_console;

// Frees the console semaphore whoever holds it, handing it to the first waiter if one
// sleeps: printk does this during an oops so that a report is not lost behind a holder that
// died.
void console_sem_force_free();

// Hands text to every enabled console with a write operation (only to the exclusive one
// while it is set) when level is below the console level or printk.ignore_loglevel is set.
void console_emit_to_drivers(int level, const char *text, size_t len);

// Test support: no console registered, no console= choice, the lock free, the boot-option
// settings back at their defaults.
void console_state_reset();

} // namespace kernel
