// The board's control channel: one-line commands a host test sends to a running board, read
// at event boundaries (the machine's host-input poll), and one reply line for each.
//
//   eth0 COMMAND, eth1 COMMAND   a fault of that Ethernet controller (net/fault_command.h)
//
// Replies start with "ok" or "error: ". The guest sees a command only through what it
// changes in the modelled hardware.
//
// fd_control is the channel on an inherited descriptor (--control fd:N). Replies go back
// only on a stream socket. Any other descriptor (a pipe, a FIFO, a terminal) is a source of
// commands whose replies are not sent: on a FIFO opened for reading and writing the board
// would read its own replies back as commands. Lines longer than max_line are refused
// whole.
#pragma once

#include <cstddef>
#include <string>

namespace board {

class control_port {
public:
	virtual ~control_port() = default;

	// The next complete command line, without its newline; never blocks.
	virtual bool next_command(std::string &line) = 0;
	virtual void reply(const std::string &text) = 0;
	// False once no more commands can come.
	virtual bool open() const = 0;
};

class fd_control : public control_port {
public:
	// Takes ownership of fd; it is made non-blocking.
	explicit fd_control(int fd);
	~fd_control() override;
	fd_control(const fd_control &) = delete;
	fd_control &operator=(const fd_control &) = delete;

	bool next_command(std::string &line) override;
	void reply(const std::string &text) override;
	bool open() const override { return !closed; }
	// Whether replies are sent: the descriptor is a stream socket.
	bool answers() const { return stream; }

	static constexpr size_t max_line = 256;

private:
	int fd;
	bool closed = false;
	bool stream = false;
	bool overlong = false;	// inside a line that is being refused
	std::string pending;
};

} // namespace board
