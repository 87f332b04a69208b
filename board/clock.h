// Virtual time of the board.
//
// Time is counted in processor cycles and a cycle is one executed instruction, so a run is
// repeatable instruction for instruction. Devices post events into one queue ordered by cycle;
// the processor runs straight to the earliest one. While the processor waits with nothing to
// do, the board skips ahead to the next event.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>

namespace board {

class clock {
public:
	using event_id = uint64_t;

	uint64_t now() const { return cycles; }

	// Runs fn once when the time reaches `when` (at once on the next run_due if it already
	// has). Returns an id for cancel().
	event_id schedule(uint64_t when, std::function<void()> fn);
	void cancel(event_id id);

	// Earliest pending event, or UINT64_MAX when none; the second form passes over the
	// given events (0 stands for none).
	uint64_t next_deadline() const;
	uint64_t next_deadline_except(std::initializer_list<event_id> ignored) const;

	// Runs every event due at or before now(), in time order (ties in posting order).
	void run_due();

	// The processor advances this field directly as it executes.
	uint64_t cycles = 0;

	// The processor lowers this to make its run loop return at the next instruction
	// boundary (an interrupt line changed, an event was posted earlier than the current
	// deadline). The board resets it before every run.
	uint64_t stop_at = UINT64_MAX;

private:
	struct key {
		uint64_t when;
		event_id id;
		bool operator<(const key &o) const { return when != o.when ? when < o.when : id < o.id; }
	};
	std::map<key, std::function<void()>> events;
	std::map<event_id, uint64_t> when_of;
	event_id next_id = 1;
};

} // namespace board
