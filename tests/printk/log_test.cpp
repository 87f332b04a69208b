// The log ring and printk: level markers, continuation lines, cutting, the ring's own
// limits and the rendering of records as text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <kernel/irq/irqflags.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>

#include "log_ring.h"
#include "log_fixture.h"

using kernel::LOG_CONT;
using kernel::LOG_NEWLINE;
using kernel::LOG_PREFIX;

namespace {

class log_test : public ::testing::Test {
protected:
	void SetUp() override { printk_fixture::reset(); }
	void TearDown() override { printk_fixture::reset(); }
};

TEST_F(log_test, level_marker_sets_level_and_prefix_and_is_removed)
{
	struct {
		const char *message;
		stored_record want;
	} cases[] = {
		{"\0013disk on fire\n", {3, LOG_PREFIX | LOG_NEWLINE, "disk on fire"}},
		{"\001dplain default\n", {4, LOG_PREFIX | LOG_NEWLINE, "plain default"}},
		{"\001xnot a marker\n", {4, LOG_NEWLINE, "\001xnot a marker"}},
		{"no marker at all\n", {4, LOG_NEWLINE, "no marker at all"}},
	};
	for (const auto &c : cases) {
		printk_fixture::reset();
		int stored = kernel::printk("%s", c.message);
		auto records = ring_records();
		ASSERT_EQ(records.size(), 1u) << c.message;
		EXPECT_EQ(records[0], c.want) << c.message;
		EXPECT_EQ(stored, static_cast<int>(c.want.text.size()));
	}

	// An explicit level wins over the marker's digit; the marker is still removed.
	printk_fixture::reset();
	kernel::printk_emit(0, 5, nullptr, 0, "\0012explicit\n");
	EXPECT_EQ(ring_records()[0], (stored_record{5, LOG_PREFIX | LOG_NEWLINE, "explicit"}));
}

TEST_F(log_test, fragments_of_one_task_make_one_line)
{
	kernel::printk(KERN_INFO "checking ");
	kernel::printk("disks... ");
	kernel::printk("done\n");
	auto records = ring_records();
	ASSERT_EQ(records.size(), 1u);
	EXPECT_EQ(records[0], (stored_record{6, LOG_NEWLINE, "checking disks... done"}));
}

TEST_F(log_test, another_task_splits_a_continued_line)
{
	kernel::printk(KERN_INFO "first half ");
	host_double::current = host_double::task(1);
	kernel::printk(KERN_ERR "interrupting\n");
	host_double::current = host_double::task(0);
	kernel::printk("second half\n");
	auto records = ring_records();
	ASSERT_EQ(records.size(), 3u);
	EXPECT_EQ(records[0], (stored_record{6, LOG_NEWLINE, "first half "}));
	EXPECT_EQ(records[1], (stored_record{3, LOG_PREFIX | LOG_NEWLINE, "interrupting"}));
	EXPECT_EQ(records[2], (stored_record{4, LOG_NEWLINE, "second half"}));

	// A fragment that starts its own line (a marker) flushes the buffered one.
	printk_fixture::reset();
	kernel::printk("left open");
	kernel::printk(KERN_INFO "new line\n");
	records = ring_records();
	ASSERT_EQ(records.size(), 2u);
	EXPECT_EQ(records[0].text, "left open");
	EXPECT_EQ(records[1].text, "new line");
}

TEST_F(log_test, long_message_is_cut_and_full_continuation_buffer_is_stored)
{
	std::string long_text(1000, 'a');
	EXPECT_EQ(kernel::printk("%s\n", long_text.c_str()), 991);
	EXPECT_EQ(ring_records()[0].text, std::string(991, 'a'));

	// Past 80 percent the continuation buffer is stored as a fragment.
	printk_fixture::reset();
	std::string part(400, 'b');
	kernel::printk("%s", part.c_str());
	kernel::printk("%s", part.c_str());
	auto records = ring_records();
	ASSERT_EQ(records.size(), 1u);
	EXPECT_EQ(records[0].flags, LOG_CONT);
	EXPECT_EQ(records[0].text.size(), 800u);
}

TEST_F(log_test, small_ring_drops_old_records_and_truncates_what_cannot_fit)
{
	alignas(8) static char ring[128];
	kernel::log_ring_reset(ring, sizeof(ring));

	kernel::printk("one\n");	// 24 bytes each
	kernel::printk("two\n");
	kernel::printk("three\n");
	kernel::printk("four\n");
	kernel::printk("five\n");	// at 0 after a wrap, once "one" and "two" made room
	auto records = ring_records();
	ASSERT_EQ(records.size(), 3u);
	EXPECT_EQ(records[0].text, "three");
	EXPECT_EQ(records[2].text, "five");
	EXPECT_EQ(kernel::log_ring.first_seq, 2u);
	EXPECT_EQ(kernel::log_ring.next_idx, 24u);

	// 16 + 100 bytes never fit 128: a quarter of the ring and the note are kept.
	std::string big(100, 'x');
	EXPECT_EQ(kernel::printk("%s\n", big.c_str()), 32 + 11);
	records = ring_records();
	ASSERT_EQ(records.size(), 1u);
	EXPECT_EQ(records[0].text, std::string(32, 'x') + "<truncated>");

	// The ring wraps: records keep their order across the wrap marker.
	for (int i = 0; i < 12; i++)
		kernel::printk("rec%02d\n", i);
	records = ring_records();
	ASSERT_FALSE(records.empty());
	EXPECT_EQ(records.back().text, "rec11");
	for (size_t i = 1; i < records.size(); i++)
		EXPECT_LT(records[i - 1].text, records[i].text);
	EXPECT_EQ(kernel::log_ring.next_seq - kernel::log_ring.first_seq, records.size());
}

// The time prefix reads "[%5lu.%06lu] ": seconds widen the field past five digits, the
// fraction is always six, and the measured length equals the written one.
TEST_F(log_test, time_prefix_pads_seconds_to_five_and_widens_past_them)
{
	kernel::printk_time = true;
	struct {
		unsigned long long ns;
		const char *want;
	} cases[] = {
		{0, "[    0.000000] "},
		{999, "[    0.000000] "},
		{1000, "[    0.000001] "},
		{12345678901ull, "[   12.345678] "},
		{99999999999999ull, "[99999.999999] "},
		{100000000000000ull, "[100000.000000] "},
		{4294967295999999999ull, "[4294967295.999999] "},
	};
	for (const auto &c : cases) {
		char buf[32];
		memset(buf, 'x', sizeof(buf));
		size_t len = kernel::log_print_time(c.ns, buf);
		EXPECT_EQ(std::string(buf, len), c.want) << c.ns;
		EXPECT_EQ(buf[len], '\0') << c.ns;
		EXPECT_EQ(kernel::log_print_time(c.ns, nullptr), len) << c.ns;
	}
	kernel::printk_time = false;
	EXPECT_EQ(kernel::log_print_time(1500000000ull, nullptr), 0u);
}

TEST_F(log_test, records_render_with_prefixes_per_line)
{
	kernel::printk_time = true;
	host_double::clock_ns = 1500000000ull;	// 1.5 s
	kernel::printk(KERN_ERR "two\nlines\n");
	const kernel::log_record *r = kernel::log_record_at(kernel::log_ring.first_idx);

	char buf[128];
	size_t len = kernel::log_record_format_text(r, LOG_NEWLINE, true, buf, sizeof(buf));
	std::string want = "<3>[    1.500000] two\n<3>[    1.500000] lines\n";
	EXPECT_EQ(std::string(buf, len), want);
	EXPECT_EQ(kernel::log_record_format_text(r, LOG_NEWLINE, true, nullptr, 0), want.size());

	len = kernel::log_record_format_text(r, LOG_NEWLINE, false, buf, sizeof(buf));
	EXPECT_EQ(std::string(buf, len), "[    1.500000] two\n[    1.500000] lines\n");

	// A buffer too small for the second line keeps only whole lines.
	len = kernel::log_record_format_text(r, LOG_NEWLINE, true, buf, 30);
	EXPECT_EQ(std::string(buf, len), "<3>[    1.500000] two\n");

	// A fragment after an unfinished fragment gets no prefix and no newline of its own.
	kernel::printk_time = false;
	{
		kernel::irq_guard off;
		kernel::log_store_record_locked(0, 4, LOG_CONT, 0, nullptr, 0, "tail", 4);
	}
	r = kernel::log_record_at(kernel::log_record_next_index(kernel::log_ring.first_idx));
	len = kernel::log_record_format_text(r, LOG_CONT, true, buf, sizeof(buf));
	EXPECT_EQ(std::string(buf, len), "tail");
}

TEST_F(log_test, reentry_is_refused_and_reported_unless_an_oops_is_in_progress)
{
	host_double::nested_message = "nested";
	kernel::printk("outer %pS\n", reinterpret_cast<void *>(0x80001234));
	host_double::nested_message = nullptr;
	EXPECT_EQ(ring_records().size(), 1u);
	kernel::printk("next\n");
	auto records = ring_records();
	ASSERT_EQ(records.size(), 3u);
	EXPECT_EQ(records[1], (stored_record{2, LOG_PREFIX | LOG_NEWLINE, "BUG: recent printk recursion!"}));
	EXPECT_EQ(records[2].text, "next");

	// During an oops the nested report gets through.
	printk_fixture::reset();
	kernel::oops_in_progress = 1;
	host_double::nested_message = "nested";
	kernel::printk("outer %pS\n", reinterpret_cast<void *>(0x80001234));
	records = ring_records();
	ASSERT_EQ(records.size(), 2u);
	EXPECT_EQ(records[0].text, "nested");
	EXPECT_FALSE(host_double::debug_locks);
}

TEST_F(log_test, rate_limits)
{
	// The shared limit: ten messages per 500 ticks, then the suppressed ones are counted
	// and reported under the caller's name when the next interval starts.
	kernel::jiffies = 5000;
	for (int i = 0; i < 10; i++)
		EXPECT_TRUE(kernel::__printk_ratelimit("probe")) << i;
	for (int i = 0; i < 3; i++)
		EXPECT_FALSE(kernel::__printk_ratelimit("probe"));
	kernel::jiffies = 5501;
	EXPECT_TRUE(kernel::__printk_ratelimit("probe"));
	auto records = ring_records();
	ASSERT_FALSE(records.empty());
	EXPECT_EQ(records.back().text, "probe: 3 callbacks suppressed");
	EXPECT_EQ(records.back().level, 4);

	unsigned long last = 0;
	kernel::jiffies = 1000;
	EXPECT_TRUE(kernel::printk_timed_ratelimit(&last, 1000));
	EXPECT_EQ(last, 1000u);
	kernel::jiffies = 1100;		// exactly 1000 ms later: not more than the interval
	EXPECT_FALSE(kernel::printk_timed_ratelimit(&last, 1000));
	kernel::jiffies = 1101;
	EXPECT_TRUE(kernel::printk_timed_ratelimit(&last, 1000));
}

TEST_F(log_test, log_buf_len_asks_for_a_larger_power_of_two)
{
	char small[] = "64k";
	ASSERT_EQ(kernel::log_buf_len_setup(small), 0);
	kernel::log_buf_setup(false);
	EXPECT_EQ(kernel::log_ring.len, kernel::LOG_BUF_STATIC_LEN);

	kernel::printk("before the move\n");
	char value[] = "200k";
	ASSERT_EQ(kernel::log_buf_len_setup(value), 0);
	kernel::log_buf_setup(false);
	EXPECT_EQ(kernel::log_ring.len, 262144u);
	EXPECT_NE(kernel::log_ring.buf, kernel::log_buf_static);
	auto records = ring_records();
	ASSERT_EQ(records.size(), 3u);
	EXPECT_EQ(records[0].text, "before the move");
	EXPECT_EQ(records[1].text, "log_buf_len: 262144 bytes");
	EXPECT_EQ(records[2].text, "early log buf free: 131040(99%)");
	char *moved = kernel::log_ring.buf;
	printk_fixture::reset();
	std::free(moved);

	host_double::bootmem_fails = true;
	char again[] = "1M";
	ASSERT_EQ(kernel::log_buf_len_setup(again), 0);
	kernel::log_buf_setup(false);
	EXPECT_EQ(kernel::log_ring.buf, kernel::log_buf_static);
	EXPECT_EQ(ring_records().back(), (stored_record{3, LOG_PREFIX | LOG_NEWLINE,
		"log_buf_len: 1048576 bytes not available"}));
	EXPECT_EQ(kernel::log_buf_len_setup(nullptr), -22);
}

TEST_F(log_test, dump_stack_header_names_task_taint_and_hardware)
{
	host_double::pid = 42;
	kernel::dump_stack_set_hardware_name("ADM8668 board rev %d", 2);
	kernel::dump_stack_print_header(KERN_ERR);
	auto records = ring_records();
	ASSERT_EQ(records.size(), 2u);
	EXPECT_EQ(records[0], (stored_record{3, LOG_PREFIX | LOG_NEWLINE,
		std::string("CPU: 0 PID: 42 Comm: tester ") + kernel::taint_string() + " 3.18.43 "}));
	EXPECT_EQ(records[1].text, "Hardware name: ADM8668 board rev 2");
	kernel::dump_stack_set_hardware_name("%s", "");
}

} // namespace
