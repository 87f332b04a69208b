// What the line-discipline layer uses of its neighbours that may not be linked into every
// image yet: N_TTY's table, the flip-buffer discard and the speed decoding. Declared weak,
// so a missing neighbour reads as null and its step is skipped.
#pragma once

#include <kernel/tty_flip.h>
#include <kernel/tty_ldisc.h>
#include <kernel/tty_termios.h>

namespace kernel {

[[gnu::weak]] extern line_discipline_ops n_tty_ops;
[[gnu::weak]] void tty_buffer_discard(tty_struct *tty);
[[gnu::weak]] speed_t tty_termios_baud_rate(const termios *t);
[[gnu::weak]] speed_t tty_termios_input_baud_rate(const termios *t);

} // namespace kernel
