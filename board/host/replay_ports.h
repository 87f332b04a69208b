// The host ports of a replayed run: the recording (recording.h) stands in for the console's
// input, the control channel and the Ethernet back-ends, handing each input over when the
// board asks for it at the cycle it was recorded at. Console output still goes to the live
// console; frames the board sends go nowhere (a capture around the port still sees them).
//
// A board that asks at another cycle than the recorded one, or never asks, has left the
// recorded run (another image, or a board that changed): replay_source notes the first such
// place and the inputs left over, for report().
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console.h"
#include "control_port.h"
#include "net/net_backend.h"
#include "recording.h"

namespace board {

class replay_source {
public:
	explicit replay_source(recording &&r);

	// The machine's clock, set once the machine exists.
	void set_time_source(std::function<uint64_t()> cycles) { now = std::move(cycles); }

	enum stream { console, control, frames0, frames1, carrier0, carrier1, streams };
	// The stream's next entry when it is due now; an overdue one is taken and noted.
	bool take(stream s, record_entry &e);
	// The carrier a port's next query sees.
	bool carrier(unsigned port);

	// Whether the replay stayed on the recorded run; prints what went wrong when it did not.
	bool report(std::FILE *f) const;

private:
	void diverged(uint64_t recorded, const char *what);

	std::deque<record_entry> queue[streams];
	std::function<uint64_t()> now;
	uint64_t carrier_queries[2] = {};
	bool carrier_level[2] = {};
	std::string divergence;
};

class replay_console : public console_port {
public:
	replay_console(console_port &out, replay_source &s) : live(out), source(s) {}

	void output(uint8_t b) override { live.output(b); }
	size_t input(uint8_t *buf, size_t max) override;
	bool input_open() const override { return open; }
	bool quit_requested() const override { return quit; }
	void flush() override { live.flush(); }

private:
	console_port &live;
	replay_source &source;
	bool open = true, quit = false;
};

class replay_control : public control_port {
public:
	explicit replay_control(replay_source &s) : source(s) {}

	bool next_command(std::string &line) override;
	void reply(const std::string &) override {}
	bool open() const override { return !closed; }

private:
	replay_source &source;
	bool closed = false;
};

class replay_backend : public net::net_backend {
public:
	replay_backend(replay_source &s, unsigned port) : source(s), port(port) {}

	bool carrier() const override { return source.carrier(port); }
	void send(const uint8_t *, size_t) override {}
	bool receive(std::vector<uint8_t> &frame) override;

private:
	replay_source &source;
	unsigned port;
};

} // namespace board
