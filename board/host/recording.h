// The recording of a run: everything the host gave the board, each input with the virtual
// time (processor cycles) at which it entered, so that --replay can run the same program
// again instruction for instruction without the live host.
//
// Host input enters only at event boundaries, and an event happens at the same cycle in
// every run that got the same input before it; so handing each recorded input over at its
// cycle, from the same event, repeats the run. Real-time pacing only decides how long the
// host waits between events, never what happens in them.
//
// File layout (little-endian):
//   "VEMLOREC" u32 version (1)
//   u32 n, n bytes: the settings text, "key=value" lines that a replay must match
//   u32 n, n bytes: the flash contents at the start (n = 0: no flash file)
//   then entries until the end of the file:
//     u64 cycle, u8 kind, u8 port, u16 0, u32 n, n bytes of data
// Entries are flushed one by one, so a board that is killed leaves a usable recording up
// to its last input. Console input is kept as it was typed, so a session that types a
// secret is not one to record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace board {

enum class record_kind : uint8_t {
	console_input = 1,	// bytes the UART took from the host
	console_eof = 2,	// the console input ended
	console_quit = 3,	// the console user asked to end the run
	frame = 4,		// a frame a port's back-end handed over (port 0 or 1)
	carrier = 5,		// a port's carrier changed: u64 query number, u8 level
	control = 6,		// a control-channel command line
	control_eof = 7,	// the control channel closed
};

struct record_entry {
	uint64_t cycle;
	record_kind kind;
	uint8_t port;
	std::vector<uint8_t> data;
};

class recorder {
public:
	// Creates (or empties) path and writes the header; nullptr with a one-line message.
	static std::unique_ptr<recorder> create(const std::string &path, const std::string &settings,
						const std::vector<uint8_t> &flash, std::string &error);
	~recorder();
	recorder(const recorder &) = delete;
	recorder &operator=(const recorder &) = delete;

	// The machine's clock; until set, entries are stamped 0.
	void set_time_source(std::function<uint64_t()> cycles) { now = std::move(cycles); }
	void add(record_kind kind, uint8_t port, const void *data = nullptr, size_t len = 0);
	// A write failed; recording stopped there.
	bool failed() const { return write_failed; }

private:
	explicit recorder(std::FILE *f) : file(f) {}

	std::FILE *file;
	std::function<uint64_t()> now;
	bool write_failed = false;
};

struct recording {
	std::string settings;
	std::vector<uint8_t> flash;
	std::vector<record_entry> entries;
};

// Reads a whole recording; false with a one-line message (a file cut inside its last
// entry keeps the entries before it).
[[nodiscard]] bool read_recording(const std::string &path, recording &out, std::string &error);

} // namespace board
