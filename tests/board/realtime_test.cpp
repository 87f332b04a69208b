// Real-time pacing against a fake wall clock, so that the verdicts do not depend on the
// speed of the host: a host that falls behind slows virtual time down, and once it is fast
// again the board does not race to make the lag up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board.h"
#include "boot/loader.h"

#include "mips_encoding.h"

using namespace board;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace {

struct open_console : console_port {
	void output(uint8_t) override {}
	size_t input(uint8_t *, size_t) override { return 0; }
	// Open input keeps the host-input poll, and so a pacing point, every 100 000 cycles.
	bool input_open() const override { return true; }
};

// A host whose speed changes with the board's progress: below `slow_until` cycles each
// virtual nanosecond costs `slow_factor` wall nanoseconds, after it a tenth of one.
struct fake_host : wall_clock {
	const machine *m = nullptr;
	uint64_t hz = 0;
	uint64_t slow_until = 0;
	int64_t slow_factor = 3;
	nanoseconds wall{1000s};
	uint64_t last_cycles = 0;
	struct sample {
		uint64_t cycles;
		nanoseconds wall;
	};
	std::vector<sample> samples;

	nanoseconds virtual_ns(uint64_t cycles) const
	{
		return nanoseconds(int64_t(cycles * 1000000000.0 / double(hz)));
	}
	nanoseconds now() override
	{
		uint64_t c = m->time.cycles;
		auto ran = virtual_ns(c) - virtual_ns(last_cycles);
		wall += c <= slow_until ? ran * slow_factor : ran / 10;
		last_cycles = c;
		samples.push_back({c, wall});
		return wall;
	}
	void sleep_until(nanoseconds when) override
	{
		if (when > wall)
			wall = when;
		samples.push_back({m->time.cycles, wall});
	}
};

void
load_loop(machine &m)
{
	using namespace mips;
	std::vector<uint32_t> words{beq(zero, zero, -1), nop};
	ASSERT_TRUE(m.memory.write_block(0x10000, words.data(), uint32_t(words.size() * 4)));
	handoff_regs regs;
	std::string error;
	ASSERT_TRUE(handoff_prepare(m.memory, {}, regs, error)) << error;
	handoff_enter(m.core, regs, 0x80010000);
}

std::string
stats_of(const machine &m)
{
	char *buf = nullptr;
	size_t len = 0;
	FILE *f = open_memstream(&buf, &len);
	m.print_stats(f);
	std::fclose(f);
	std::string s(buf, len);
	std::free(buf);
	return s;
}

// 60 ms of virtual time on a host three times too slow, then 60 ms on a fast one.
TEST(realtime, a_slow_host_slows_virtual_time_and_the_lag_is_not_made_up)
{
	fake_host host;
	machine_config cfg;
	cfg.realtime = true;
	cfg.wall = &host;
	host.hz = adm8668::cpu_clock_hz(cfg.clock_step);
	uint64_t phase = host.hz * 60 / 1000;
	host.slow_until = phase;
	cfg.max_instructions = 2 * phase;
	machine m(cfg);
	host.m = &m;
	ASSERT_EQ(m.cpu_hz(), host.hz);
	open_console con;
	m.attach_console(&con);
	load_loop(m);
	run_result r = m.run();
	ASSERT_EQ(r.end, run_end::instruction_limit);

	const nanoseconds slack = wall_pacer::default_slack;
	const nanoseconds slice = host.virtual_ns(cfg.input_poll_cycles);
	ASSERT_GT(host.samples.size(), 100u);
	const auto &first = host.samples.front();
	nanoseconds fast_start{}, fast_wall_start{};
	for (size_t i = 0; i < host.samples.size(); i++) {
		const auto &a = host.samples[i];
		// Never ahead of the wall clock (by more than the slice run between two checks).
		EXPECT_LE(host.virtual_ns(a.cycles) - host.virtual_ns(first.cycles),
			  a.wall - first.wall + slice)
			<< "sample " << i;
		if (fast_start == 0ns && a.cycles > phase) {
			fast_start = host.virtual_ns(a.cycles);
			fast_wall_start = a.wall;
		}
	}
	// Once the host is fast, virtual time runs no faster than the wall clock but for the
	// slack it may make up.
	const auto &last = host.samples.back();
	nanoseconds fast_virtual = host.virtual_ns(last.cycles) - fast_start;
	nanoseconds fast_wall = last.wall - fast_wall_start;
	EXPECT_GE(fast_wall, fast_virtual - slack - slice);
	EXPECT_LE(fast_wall, fast_virtual + slice);

	// The slow phase fell 120 ms behind; all but the slack was given up.
	std::string stats = stats_of(m);
	auto at = stats.find("realtime_lag_us ");
	ASSERT_NE(at, std::string::npos) << stats;
	long lag_us = std::strtol(stats.c_str() + at + 16, nullptr, 10);
	EXPECT_NEAR(lag_us, 100000, 2000);
}

// The pacer alone: due times and the lag given up, an hour of cycles and a scale included.
TEST(realtime, pacer_due_times_and_lag)
{
	struct row {
		uint64_t cycles;
		nanoseconds wall;	// since the start
		nanoseconds due;	// since the start; -1: run on
		nanoseconds lag;	// given up so far
	};
	const uint64_t hz = 200000000;
	const row rows[] = {
		{hz / 100, 0ms, 10ms, 0ms},		// ahead: sleep until the cycle's time
		{hz / 100, 10ms - 100us, -1ns, 0ms},	// nearer than the least sleep: run on
		{hz / 50, 30ms, -1ns, 0ms},		// 10 ms behind: within the slack
		{hz / 50, 60ms, -1ns, 20ms},		// 40 ms behind: 20 ms given up
		{hz / 25, 50ms, 60ms, 20ms},		// the origin moved by the lag
		{hz * 3600, 3600s + 20ms, -1ns, 20ms},	// an hour on, on time
		{hz * 3600 + hz / 1000, 3600s + 20ms, 3600s + 21ms, 20ms},
	};
	wall_pacer p;
	const nanoseconds base = 5s;
	p.start(7, hz, base);
	for (const row &r : rows) {
		nanoseconds due = p.due(r.cycles + 7, base + r.wall);
		EXPECT_EQ(due, r.due < 0ns ? 0ns : base + r.due)
			<< r.cycles << " " << r.wall.count();
		EXPECT_EQ(p.lag(), r.lag) << r.cycles << " " << r.wall.count();
	}
	// Scaled: a virtual millisecond lasts four; the slack stays wall time.
	wall_pacer scaled;
	scaled.start(0, hz, 0ns, 4);
	EXPECT_EQ(scaled.due(hz / 1000, 0ns), 4ms);
	EXPECT_EQ(scaled.due(hz / 100, 55ms), 0ns);	// 15 ms behind
	EXPECT_EQ(scaled.lag(), 0ms);
	EXPECT_EQ(scaled.due(hz / 100, 100ms), 0ns);
	EXPECT_EQ(scaled.lag(), 40ms);
	EXPECT_EQ(scaled.due(hz / 50, 100ms), 120ms);
}

} // namespace
