/*
 * Keeps pending events in a map ordered by time, then id, with a second map from id to time so
 * that cancel can rebuild the key.
 */
#include "clock.h"

namespace board {

clock::event_id
clock::schedule(uint64_t when, std::function<void()> fn)
{
	event_id id = next_id++;
	events.emplace(key{when, id}, std::move(fn));
	when_of.emplace(id, when);
	// Lets a run already under way stop for the new, earlier event.
	if (when < stop_at)
		stop_at = when;
	return id;
}

void
clock::cancel(event_id id)
{
	auto it = when_of.find(id);
	if (it == when_of.end())
		return;
	events.erase(key{it->second, id});
	when_of.erase(it);
}

uint64_t
clock::next_deadline() const
{
	return events.empty() ? UINT64_MAX : events.begin()->first.when;
}

uint64_t
clock::next_deadline_except(std::initializer_list<event_id> ignored) const
{
	for (const auto &[k, fn] : events) {
		bool skip = false;
		for (event_id id : ignored)
			skip |= id && id == k.id;
		if (!skip)
			return k.when;
	}
	return UINT64_MAX;
}

void
clock::run_due()
{
	// Each event leaves both maps before its callback runs, so the callback may schedule or cancel
	// freely.
	while (!events.empty() && events.begin()->first.when <= cycles) {
		auto it = events.begin();
		auto fn = std::move(it->second);
		when_of.erase(it->first.id);
		events.erase(it);
		fn();
	}
}

} // namespace board
