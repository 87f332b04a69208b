// The processor record of /proc/cpuinfo and the chain through which other code adds lines
// to it: a notifier's lines come after the processor's own and before the closing blank
// line, and it is told which processor the record is for.
#include <kernel/cpuinfo.h>
#include <kernel/ktest.h>
#include <lib/string.h>

namespace kernel {

namespace {

bool extra_line_armed;
unsigned long extra_line_processor = ~0ul;

int
extra_line_print(notifier_block *, unsigned long action, void *data)
{
	if (!extra_line_armed || action != 0)
		return NOTIFY_DONE;
	auto *args = static_cast<proc_cpuinfo_notifier_args *>(data);
	extra_line_processor = args->n;
	seq_puts(args->m, "extra\t\t\t: yes\n");
	return NOTIFY_OK;
}

// Stays on the chain: the chain has no removal, so the line is printed only while armed.
notifier_block extra_line = {extra_line_print, nullptr, 0};

const char *
cpuinfo_text(char *buf, size_t size)
{
	seq_file m = {};
	m.buf = buf;
	m.size = size;
	s64 pos = 0;
	void *v = cpuinfo_op.start(&m, &pos);
	while (v) {
		(void)cpuinfo_op.show(&m, v);
		v = cpuinfo_op.next(&m, v, &pos);
	}
	cpuinfo_op.stop(&m, nullptr);
	buf[m.count < size ? m.count : size - 1] = '\0';
	return buf;
}

bool
ends_with(const char *text, const char *tail)
{
	const size_t n = strlen(text), k = strlen(tail);
	return n >= k && !strcmp(text + n - k, tail);
}

KTEST(proc_cpuinfo, a_notifier_adds_its_line_before_the_blank_line)
{
	static char buf[2048];
	const size_t plain_len = strlen(cpuinfo_text(buf, sizeof buf));
	KTEST_EXPECT(ends_with(buf, "VCEI exceptions\t\t: not available\n\n"));

	KTEST_EXPECT_EQ(cpuinfo_notifier_register(&extra_line), 0);
	extra_line_armed = true;
	cpuinfo_text(buf, sizeof buf);
	extra_line_armed = false;
	KTEST_EXPECT_EQ(strlen(buf), plain_len + strlen("extra\t\t\t: yes\n"));
	KTEST_EXPECT(ends_with(buf, "VCEI exceptions\t\t: not available\nextra\t\t\t: yes\n\n"));
	KTEST_EXPECT_EQ(extra_line_processor, 0ul);
}

} // namespace

} // namespace kernel
