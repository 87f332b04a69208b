// The recording host ports (see record_ports.h).
#include "record_ports.h"

namespace board {

size_t
recording_console::input(uint8_t *buf, size_t max)
{
	// The state before the call shows what changed during it, so the end of input and the quit
	// request are each recorded at their change, after the bytes that arrived in the same call.
	bool was_open = live.input_open(), had_quit = live.quit_requested();
	size_t n = live.input(buf, max);
	if (n)
		rec.add(record_kind::console_input, 0, buf, n);
	if (was_open && !live.input_open())
		rec.add(record_kind::console_eof, 0);
	if (!had_quit && live.quit_requested())
		rec.add(record_kind::console_quit, 0);
	return n;
}

bool
recording_control::next_command(std::string &line)
{
	bool got = live->next_command(line);
	if (got)
		rec.add(record_kind::control, 0, line.data(), line.size());
	// Checked after the command is recorded, so a last line precedes the end marker; the flag
	// keeps later polls from repeating it.
	if (!eof_recorded && !live->open()) {
		eof_recorded = true;
		rec.add(record_kind::control_eof, 0);
	}
	return got;
}

bool
recording_backend::carrier() const
{
	bool level = live->carrier();
	// The first query is recorded whatever its level, giving a replay its starting value.
	if (queries == 0 || level != last) {
		uint8_t d[9];
		for (int i = 0; i < 8; i++)
			d[i] = uint8_t(queries >> (8 * i));
		d[8] = level;
		rec.add(record_kind::carrier, port, d, sizeof d);
	}
	last = level;
	queries++;
	return level;
}

bool
recording_backend::receive(std::vector<uint8_t> &frame)
{
	if (!live->receive(frame))
		return false;
	rec.add(record_kind::frame, port, frame.data(), frame.size());
	return true;
}

} // namespace board
