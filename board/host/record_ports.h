// The host ports of a recorded run: each wraps the live port, passes everything through
// unchanged and adds what the board took from the host to the recording (recording.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "control_port.h"
#include "net/net_backend.h"
#include "recording.h"

namespace board {

class recording_console : public console_port {
public:
	recording_console(console_port &inner, recorder &r) : live(inner), rec(r) {}

	void output(uint8_t b) override { live.output(b); }
	size_t input(uint8_t *buf, size_t max) override;
	bool input_open() const override { return live.input_open(); }
	bool quit_requested() const override { return live.quit_requested(); }
	void flush() override { live.flush(); }

private:
	console_port &live;
	recorder &rec;
};

class recording_control : public control_port {
public:
	recording_control(std::unique_ptr<control_port> inner, recorder &r)
		: live(std::move(inner)), rec(r) {}

	bool next_command(std::string &line) override;
	void reply(const std::string &text) override { live->reply(text); }
	bool open() const override { return live->open(); }

private:
	std::unique_ptr<control_port> live;
	recorder &rec;
	bool eof_recorded = false;
};

// The carrier is recorded by the number of the query that saw it change, not by cycle: a
// port asks for it several times within one event.
class recording_backend : public net::net_backend {
public:
	recording_backend(std::unique_ptr<net::net_backend> inner, recorder &r, uint8_t port)
		: live(std::move(inner)), rec(r), port(port) {}

	bool carrier() const override;
	void send(const uint8_t *frame, size_t len) override { live->send(frame, len); }
	bool receive(std::vector<uint8_t> &frame) override;

private:
	std::unique_ptr<net::net_backend> live;
	recorder &rec;
	uint8_t port;
	mutable uint64_t queries = 0;
	mutable bool last = false;
};

} // namespace board
