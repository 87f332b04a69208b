// The replaying host ports (see replay_ports.h).
#include "replay_ports.h"

#include <algorithm>
#include <cstring>

#include "boot/format.h"

namespace board {

namespace {

// Feeds a recorded run's inputs back to the board by cycle. The constructor sorts the entries into
// one queue per stream, in recorded order, and the console, control and frame ports draw on them
// through take(), which compares the front entry with the clock. Carrier changes go by the number
// of queries a port has made instead. The first mismatch is kept as text for report().
replay_source::stream
stream_of(const record_entry &e)
{
	switch (e.kind) {
	case record_kind::console_input:
	case record_kind::console_eof:
	case record_kind::console_quit:
		return replay_source::console;
	case record_kind::control:
	case record_kind::control_eof:
		return replay_source::control;
	case record_kind::frame:
		return e.port ? replay_source::frames1 : replay_source::frames0;
	case record_kind::carrier:
		return e.port ? replay_source::carrier1 : replay_source::carrier0;
	}
	return replay_source::streams;
}

// Joins the first eight data bytes, least significant first, into a query number: 02 01 and six
// zeros give 0x102, which is 258. Shorter data leaves the upper bytes zero.
uint64_t
carrier_query(const record_entry &e)
{
	uint64_t q = 0;
	for (int i = 0; i < 8 && i < int(e.data.size()); i++)
		q |= uint64_t(e.data[size_t(i)]) << (8 * i);
	return q;
}

} // namespace

replay_source::replay_source(recording &&r)
{
	for (record_entry &e : r.entries) {
		stream s = stream_of(e);
		if (s != streams)
			queue[s].push_back(std::move(e));
	}
}

void
replay_source::diverged(uint64_t recorded, const char *what)
{
	if (divergence.empty())
		divergence = strformat("the run left the recording at cycle %llu: %s recorded for "
				       "cycle %llu",
				       (unsigned long long)(now ? now() : 0), what,
				       (unsigned long long)recorded);
}

// Hands out at most one entry. With a front entry of cycle 500, a call at 400 returns false, one
// at 500 takes it quietly, and one at 650 takes it and notes the divergence. Before a clock is set
// the time counts as 0.
bool
replay_source::take(stream s, record_entry &e)
{
	uint64_t t = now ? now() : 0;
	if (queue[s].empty() || queue[s].front().cycle > t)
		return false;
	e = std::move(queue[s].front());
	queue[s].pop_front();
	if (e.cycle < t)
		diverged(e.cycle, s == console ? "console input" : s == control ? "a command" : "a frame");
	return true;
}

bool
replay_source::carrier(unsigned port)
{
	std::deque<record_entry> &q = queue[port ? carrier1 : carrier0];
	uint64_t n = carrier_queries[port]++;
	// Query numbers start at 0. One call may pass several changes; the last one reached sets the
	// level, which then holds for later queries.
	while (!q.empty() && carrier_query(q.front()) <= n) {
		if (carrier_query(q.front()) < n)
			diverged(q.front().cycle, "a carrier change");
		carrier_level[port] = q.front().data.size() > 8 && q.front().data[8];
		q.pop_front();
	}
	return carrier_level[port];
}

bool
replay_source::report(std::FILE *f) const
{
	size_t left = 0;
	for (const auto &q : queue)
		left += q.size();
	// The carrier is asked for until the end; changes never asked for are no sign.
	left -= queue[carrier0].size() + queue[carrier1].size();
	if (divergence.empty() && !left)
		return true;
	if (!divergence.empty())
		std::fprintf(f, "vemlo-board: replay: %s\n", divergence.c_str());
	if (left)
		std::fprintf(f, "vemlo-board: replay: %zu recorded inputs were never taken\n", left);
	return false;
}

size_t
replay_console::input(uint8_t *buf, size_t max)
{
	size_t n = 0;
	record_entry e;
	while (open && source.take(replay_source::console, e)) {
		if (e.kind == record_kind::console_eof) {
			open = false;
		} else if (e.kind == record_kind::console_quit) {
			quit = true;
		} else {
			size_t k = std::min(e.data.size(), max - n);
			std::memcpy(buf + n, e.data.data(), k);
			n += k;
		}
	}
	return n;
}

bool
replay_control::next_command(std::string &line)
{
	record_entry e;
	if (closed || !source.take(replay_source::control, e))
		return false;
	if (e.kind == record_kind::control_eof) {
		closed = true;
		return false;
	}
	line.assign(e.data.begin(), e.data.end());
	return true;
}

bool
replay_backend::receive(std::vector<uint8_t> &frame)
{
	record_entry e;
	if (!source.take(port ? replay_source::frames1 : replay_source::frames0, e))
		return false;
	frame = std::move(e.data);
	return true;
}

} // namespace board
