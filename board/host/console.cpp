// The standard input/output console (see console.h).
//
// Raw mode changes only the input side of the terminal: no line editing, no echo, no signal
// keys, no flow control or CR translation, so every key reaches the guest. Output processing
// stays as it was. The saved settings live in file-scope variables so that the exit and
// signal paths, which have no object at hand, can put them back.
#include "console.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace board {

namespace {

constexpr uint8_t ctrl_a = 0x01;

struct termios saved_termios;
volatile sig_atomic_t termios_saved = 0;

void
terminal_restore()
{
	if (termios_saved)
		tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
}

// Restores the terminal, then lets the signal do what it would have done.
void
terminal_signal(int sig)
{
	terminal_restore();
	std::signal(sig, SIG_DFL);
	raise(sig);
}

void
write_all(int fd, const uint8_t *p, size_t n)
{
	while (n) {
		ssize_t w = ::write(fd, p, n);
		if (w < 0) {
			if (errno == EINTR)
				continue;
			if (errno == EAGAIN) {
				struct pollfd pfd = {fd, POLLOUT, 0};
				poll(&pfd, 1, 100);
				continue;
			}
			return;	// a closed or broken output: the rest is lost
		}
		p += w;
		n -= size_t(w);
	}
}

} // namespace

stdio_console::stdio_console() = default;

stdio_console::~stdio_console()
{
	flush();
	if (log)
		std::fclose(log);
	terminal_restore();
}

bool
stdio_console::open_log(const std::string &path, std::string &error)
{
	log = std::fopen(path.c_str(), "wb");
	if (!log) {
		error = "cannot open console log " + path + ": " + std::strerror(errno);
		return false;
	}
	return true;
}

void
stdio_console::start(bool keys_on_any_input)
{
	std::signal(SIGPIPE, SIG_IGN);
	keys = keys_on_any_input;
	if (!isatty(STDIN_FILENO))
		return;
	struct termios t;
	if (tcgetattr(STDIN_FILENO, &t) != 0)
		return;
	saved_termios = t;
	termios_saved = 1;
	std::atexit(terminal_restore);
	for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
		std::signal(sig, terminal_signal);
	t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
	t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
	t.c_cflag &= ~(CSIZE | PARENB);
	t.c_cflag |= CS8;
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	tcsetattr(STDIN_FILENO, TCSANOW, &t);
	tty = true;
	keys = true;
}

void
stdio_console::stop()
{
	flush();
	terminal_restore();
}

void
stdio_console::output(uint8_t b)
{
	out.push_back(b);
	if (out.size() >= 4096)
		flush();
}

void
stdio_console::flush()
{
	if (out.empty())
		return;
	write_all(STDOUT_FILENO, out.data(), out.size());
	if (log) {
		std::fwrite(out.data(), 1, out.size(), log);
		std::fflush(log);
	}
	out.clear();
}

size_t
stdio_console::input(uint8_t *buf, size_t max)
{
	if (!in_open || max == 0)
		return 0;
	struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
	int ready = poll(&pfd, 1, 0);
	if (ready <= 0)
		return 0;
	if (pfd.revents & POLLNVAL) {
		in_open = false;	// no standard input at all
		return 0;
	}
	uint8_t raw[256];
	ssize_t n = ::read(STDIN_FILENO, raw, max < sizeof raw ? max : sizeof raw);
	if (n < 0) {
		if (errno != EINTR && errno != EAGAIN)
			in_open = false;
		return 0;
	}
	if (n == 0) {
		in_open = false;	// end of file: nothing more will come
		return 0;
	}
	if (!keys) {
		std::memcpy(buf, raw, size_t(n));
		return size_t(n);
	}
	// The terminal's escape key: Ctrl-A x quits, Ctrl-A Ctrl-A is a Ctrl-A, Ctrl-A h helps.
	size_t got = 0;
	for (ssize_t i = 0; i < n; i++) {
		uint8_t c = raw[i];
		if (!escape) {
			if (c == ctrl_a)
				escape = true;
			else
				buf[got++] = c;
			continue;
		}
		escape = false;
		if (c == ctrl_a) {
			buf[got++] = c;
		} else if (c == 'x' || c == 'X') {
			quit = true;
		} else if (c == 'h' || c == 'H' || c == '?') {
			static const char help[] = "\r\nvemlo-board: Ctrl-A x quits, "
						   "Ctrl-A Ctrl-A sends Ctrl-A\r\n";
			write_all(STDERR_FILENO, reinterpret_cast<const uint8_t *>(help),
				  sizeof help - 1);
		}
		// Any other key after Ctrl-A is dropped.
	}
	return got;
}

} // namespace board
