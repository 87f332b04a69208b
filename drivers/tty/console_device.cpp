// The console device, character device 5:1, until the terminal layer exists: what a program
// writes goes straight to the board's UART, through the same output routine the kernel log
// uses (so newlines become CR LF and no log prefix is added); what it reads is one line typed
// on the UART, polled, echoed as it arrives, with CR taken as end of line, backspace and DEL
// erasing, and ^D at the start of a line as end of file.
//
// There is no receive interrupt handling yet, so a reader polls the UART's flag register and
// sleeps a tick between polls. read_lock keeps two readers from splitting one line.
#include <asm/early_console.h>
#include <asm/io.h>
#include <kernel/cdev.h>
#include <kernel/cond_resched.h>
#include <kernel/errno.h>
#include <kernel/file.h>
#include <kernel/fs.h>
#include <kernel/initcall.h>
#include <kernel/mutex.h>
#include <kernel/panic.h>
#include <kernel/read_write.h>
#include <kernel/signal_pending.h>
#include <kernel/task_state.h>
#include <kernel/timer.h>
#include <kernel/uaccess.h>
#include <uapi/fcntl.h>

namespace kernel {

namespace {

// The PL010 UART at its uncached address: the data register (a read takes the next received
// character) and the flag register, whose bit 4 says the receive FIFO is empty.
constexpr uintptr_t uart_data = 0xbe400000;
constexpr uintptr_t uart_flags = 0xbe400018;
constexpr u32 uart_flag_rx_empty = 0x10;

constexpr u32 console_device_number = MKDEV(5, 1);
constexpr char end_of_file = 0x04;

struct console_line {
	char text[256];
	unsigned length;	// characters typed so far
	unsigned taken;		// characters already handed to readers
	bool complete;		// ended by a newline, ^D or a full buffer
};

mutex read_lock = MUTEX_INITIALIZER(read_lock);
console_line line;
cdev console_cdev;

bool
uart_char_take(char *c)
{
	if (ioread32(reinterpret_cast<const volatile void *>(uart_flags)) & uart_flag_rx_empty)
		return false;
	*c = char(ioread32(reinterpret_cast<const volatile void *>(uart_data)) & 0xff);
	return true;
}

void
echo(const char *text, unsigned length)
{
	early_console_write(nullptr, text, length);
}

// Adds one typed character to the line, echoing it; true when the line is complete.
bool
line_char_add(char c)
{
	if (c == '\r')
		c = '\n';
	if (c == '\b' || c == 0x7f) {
		if (line.length > 0) {
			line.length--;
			echo("\b \b", 3);
		}
		return false;
	}
	if (c == end_of_file)
		return true;
	if (c == 0)
		return false;
	line.text[line.length++] = c;
	echo(&c, 1);
	return c == '\n' || line.length == sizeof line.text;
}

// Waits for a complete line: 0, -EAGAIN for a non-blocking reader, -ERESTARTSYS on a signal.
int
line_wait(bool nonblocking)
{
	for (;;) {
		char c;
		while (!line.complete && uart_char_take(&c))
			line.complete = line_char_add(c);
		if (line.complete)
			return 0;
		if (nonblocking)
			return -EAGAIN;
		if (signal_pending(get_current()))
			return -ERESTARTSYS;
		(void)schedule_timeout_interruptible(1);
	}
}

ssize_t
console_device_read(file *f, user_ptr<char> buf, size_t count, s64 *)
{
	if (count == 0)
		return 0;
	if (mutex_lock_interruptible(&read_lock))
		return -ERESTARTSYS;
	ssize_t result = line_wait(f->flags & O_NONBLOCK);
	if (result == 0) {
		size_t n = line.length - line.taken;
		if (n > count)
			n = count;
		if (copy_to_user(buf, line.text + line.taken, n)) {
			result = -EFAULT;
		} else {
			line.taken += unsigned(n);
			result = ssize_t(n);
		}
		if (line.taken == line.length)
			line = {};
	}
	mutex_unlock(&read_lock);
	return result;
}

ssize_t
console_device_write(file *, user_ptr<const char> buf, size_t count, s64 *)
{
	char chunk[128];
	size_t done = 0;
	while (done < count) {
		// The UART drains slowly: a long write stops at a signal (with what it wrote) and
		// lets other tasks run between chunks, so that it can always be interrupted.
		if (done && signal_pending(get_current()))
			return ssize_t(done);
		(void)_cond_resched();
		size_t n = count - done < sizeof chunk ? count - done : sizeof chunk;
		if (copy_from_user(chunk, user_ptr<const char>(buf.unsafe_address() + done), n))
			return done ? ssize_t(done) : -EFAULT;
		// The output routine stops at a NUL; a terminal shows nothing for one anyway.
		for (size_t start = 0, i = 0; i <= n; i++) {
			if (i == n || chunk[i] == 0) {
				if (i > start)
					echo(chunk + start, unsigned(i - start));
				start = i + 1;
			}
		}
		done += n;
	}
	return ssize_t(done);
}

const file_operations console_device_ops = {
	.llseek = no_llseek,
	.read = console_device_read,
	.write = console_device_write,
	.open = nonseekable_open,
};

int
console_device_setup()
{
	if (register_chrdev_region(console_device_number, 1, "/dev/console") ||
	    (cdev_init(&console_cdev, &console_device_ops),
	     cdev_add(&console_cdev, console_device_number, 1)))
		panic("Couldn't register /dev/console driver\n");
	return 0;
}

} // namespace

device_initcall(console_device_setup);

} // namespace kernel
