// Terminal settings in the kernel: the stored record is the 48-byte user layout itself
// (uapi/dev/termbits.h), with the default settings, line-speed encoding, the hardware-part
// helpers, installing new settings and the mode requests (tty_settings.cpp), and the
// terminal ioctl dispatch (tty_ioctl.cpp).
//
// Locks: a terminal's termios_rwsem is held for writing while settings change (the driver's
// and the discipline's set_termios run under it) and for reading while they are copied.
#pragma once

#include <kernel/types.h>
#include <uapi/dev/ioctls.h>
#include <uapi/dev/termbits.h>

namespace kernel {

struct file;
struct tty_struct;

// The settings a driver's lines start with: 0x500 / 0x5 / 0x4BF / 0xB3B, 38400 bit/s.
extern const termios tty_std_termios;

// Speeds (tty_baudrate.cpp). Pure functions of the record; never sleep.
constexpr int TTY_BAUD_TABLE_SIZE = 31;
// Output and input speed in bit/s from the codes (BCUSTOM: the stored number).
[[nodiscard]] speed_t tty_termios_baud_rate(const termios *t);
[[nodiscard]] speed_t tty_termios_input_baud_rate(const termios *t);
// Stores both speeds and picks the codes: a table rate within 2 %, else BCUSTOM.
void tty_termios_encode_baud_rate(termios *t, speed_t ibaud, speed_t obaud);
void tty_encode_baud_rate(tty_struct *tty, speed_t ibaud, speed_t obaud);

// The hardware part is the speeds and the control flags but HUPCL, CREAD and CLOCAL.
void tty_termios_copy_hw(termios *new_termios, const termios *old);
[[nodiscard]] int tty_termios_hw_change(const termios *a, const termios *b);

// Installing settings (tty_settings.cpp). May sleep; takes termios_rwsem for writing.
// Locked settings are kept, the driver and the discipline are told; result 0.
[[nodiscard]] int tty_set_termios(tty_struct *tty, const termios *new_termios);
// A copy of the current settings under the read hold.
void tty_copy_termios(tty_struct *tty, termios *dest);

// Options of settings from a program.
constexpr int TERMIOS_FLUSH = 0x1;
constexpr int TERMIOS_WAIT = 0x2;
constexpr int TERMIOS_TERMIO = 0x4;
constexpr int TERMIOS_OLD = 0x8;

// The mode requests (settings, locked settings, CLOCAL, the old records) on the real
// terminal: result, or -EIOCTL_UNKNOWN for requests that are not mode requests. May sleep.
[[nodiscard]] int tty_mode_ioctl(tty_struct *tty, file *f, unsigned cmd, unsigned long arg);
// Flow (0x5406) and flush (0x5407) requests, then the mode requests; for disciplines.
[[nodiscard]] int n_tty_ioctl_helper(tty_struct *tty, file *f, unsigned cmd,
				     unsigned long arg);
// Flushes the queues TCIFLUSH / TCOFLUSH / TCIOFLUSH name: 0, -EINVAL, or the job-control
// check's error.
[[nodiscard]] int tty_perform_flush(tty_struct *tty, unsigned long selector);
// The ioctl of every terminal file: generic requests, then the driver, then the
// discipline (-ENOTTY when nobody knows the request).
[[nodiscard]] long tty_ioctl(file *f, unsigned cmd, unsigned long arg);

} // namespace kernel
