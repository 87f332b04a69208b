// The host side of the board's console UART.
//
// console_port is what the machine talks to: characters the UART sends, and host bytes it
// polls for at event boundaries. stdio_console is the board program's port on standard
// input and output: on a terminal it switches the terminal to raw input (restored on every
// exit path, signals included) and interprets Ctrl-A x (quit) and Ctrl-A Ctrl-A (a literal
// Ctrl-A); from a pipe, a file or /dev/null it passes the bytes through (unless asked to
// interpret the keys there too), and end of file just means that no more input will come.
// Output can be copied to a log file too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace board {

class console_port {
public:
	virtual ~console_port() = default;

	// A character the UART has sent.
	virtual void output(uint8_t b) = 0;
	// Up to max bytes of input that are available now; never blocks.
	virtual size_t input(uint8_t *buf, size_t max) = 0;
	// False once no more input can ever come (end of file, no input at all).
	virtual bool input_open() const = 0;
	// The user asked to end the run.
	virtual bool quit_requested() const { return false; }
	// Pushes buffered output out.
	virtual void flush() {}
};

class stdio_console : public console_port {
public:
	stdio_console();
	~stdio_console() override;

	// Opens the copy of the output; false with a message.
	[[nodiscard]] bool open_log(const std::string &path, std::string &error);
	// Raw mode when standard input is a terminal; call once before running. With
	// keys_on_any_input the Ctrl-A keys are interpreted on input that is no terminal too.
	void start(bool keys_on_any_input = false);
	// Flushes and gives the terminal its settings back; the destructor does it too.
	void stop();
	bool interactive() const { return tty; }

	void output(uint8_t b) override;
	size_t input(uint8_t *buf, size_t max) override;
	bool input_open() const override { return in_open; }
	bool quit_requested() const override { return quit; }
	void flush() override;

private:
	std::vector<uint8_t> out;
	FILE *log = nullptr;
	bool tty = false;
	bool keys = false;	// Ctrl-A keys are interpreted
	bool in_open = true;
	bool escape = false;	// the last terminal byte was Ctrl-A
	bool quit = false;
};

} // namespace board
