// Sequential files: a table of 10-byte records read through small requests (every byte
// once, no replay), seeks back, into a record and to a record boundary, a record too big
// for a page, a faulting reader, and the output helpers at the edge of a small buffer.
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/seq_file.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/list.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr int TABLE_RECORDS = 5;
constexpr int TABLE_BYTES = TABLE_RECORDS * 10;

// The iterator's state: which record to skip, and how often show ran.
struct table_state {
	int skip = -1;
	int shows = 0;
};

void *
table_start(seq_file *, s64 *pos)
{
	return *pos < TABLE_RECORDS ? reinterpret_cast<void *>(uintptr_t(*pos) + 1) : nullptr;
}

void *
table_next(seq_file *m, void *, s64 *pos)
{
	++*pos;
	return table_start(m, pos);
}

void
table_stop(seq_file *, void *)
{
}

int
table_show(seq_file *m, void *v)
{
	auto *state = static_cast<table_state *>(m->private_data);
	const int n = int(reinterpret_cast<uintptr_t>(v)) - 1;
	state->shows++;
	seq_printf(m, "record %d:\n", n);
	return n == state->skip ? SEQ_SKIP : 0;
}

const seq_operations table_ops = {table_start, table_stop, table_next, table_show};

template <typename T>
user_ptr<T>
as_user(T *p)
{
	return user_ptr<T>(reinterpret_cast<uintptr_t>(p));
}

struct seq_fixture {
	file f;
	table_state state;

	explicit seq_fixture(int skip = -1)
	{
		state.skip = skip;
		if (seq_open(&f, &table_ops) == 0)
			m()->private_data = &state;
	}
	~seq_fixture()
	{
		if (f.private_data)
			seq_release(nullptr, &f);
	}
	seq_file *m() { return static_cast<seq_file *>(f.private_data); }

	// Reads everything with requests of chunk bytes; the total, or the first error.
	// Every read must return at most chunk bytes and move the position by what it gave.
	long read_all(char *out, size_t cap, size_t chunk, bool *chunks_ok)
	{
		size_t total = 0;
		*chunks_ok = true;
		for (;;) {
			const s64 before = f.pos;
			const ssize_t n = seq_read(&f, as_user(out + total), chunk, &f.pos);
			if (n < 0)
				return long(n);
			if (n == 0)
				return long(total);
			if (size_t(n) > chunk || f.pos != before + n)
				*chunks_ok = false;
			total += size_t(n);
			if (total + chunk > cap)
				return -1;
		}
	}
};

void
table_text(char *out, int skip)
{
	out[0] = '\0';
	char *p = out;
	for (int i = 0; i < TABLE_RECORDS; i++) {
		if (i == skip)
			continue;
		const char rec[] = {'r', 'e', 'c', 'o', 'r', 'd', ' ', char('0' + i), ':', '\n', 0};
		memcpy(p, rec, sizeof rec);
		p += 10;
	}
}

} // namespace

KTEST(seq_file, small_reads_return_every_byte_once_without_replay)
{
	struct read_case {
		size_t chunk;
		int skip;
	};
	const read_case cases[] = {{3, -1}, {7, -1}, {10, -1}, {64, -1}, {3, 2}, {64, 0}, {1, 4}};
	for (const read_case &c : cases) {
		seq_fixture fx(c.skip);
		KTEST_ASSERT(fx.m() != nullptr);
		char got[128] = {};
		char want[TABLE_BYTES + 1];
		table_text(want, c.skip);
		bool chunks_ok = false;
		const long total = fx.read_all(got, sizeof got - 1, c.chunk, &chunks_ok);
		KTEST_EXPECT_EQ(total, long(strlen(want)));
		KTEST_EXPECT(chunks_ok);
		KTEST_EXPECT_STREQ(got, want);
		// A sequential reader shows each record once, whatever the request size.
		KTEST_EXPECT_EQ(fx.state.shows, TABLE_RECORDS);
		KTEST_EXPECT_EQ(fx.m()->size, size_t(4096));
	}
}

KTEST(seq_file, seeks_replay_to_the_offset)
{
	seq_fixture fx;
	if (!fx.m())
		return;
	char text[128] = {};
	bool ok = false;
	KTEST_EXPECT_EQ(fx.read_all(text, sizeof text - 1, 16, &ok), long(TABLE_BYTES));

	// Back to 0: the same content again.
	char again[128] = {};
	KTEST_EXPECT_EQ(seq_lseek(&fx.f, 0, 0), s64(0));
	KTEST_EXPECT_EQ(fx.read_all(again, sizeof again - 1, 9, &ok), long(TABLE_BYTES));
	KTEST_EXPECT_STREQ(again, text);

	// Into a record and onto a record boundary, then relative to there.
	struct seek_case {
		s64 offset;
		int whence;
		s64 result;
		const char *next5;
	};
	const seek_case seeks[] = {
		{25, 0, 25, "d 2:\n"},
		{20, 0, 20, "recor"},
		{6, 1, 31, "ecord"},	// from 25 after the read of 5
		{49, 0, 49, "\n"},
		{50, 0, 50, ""},
		{0, 2, -EINVAL, nullptr},
		{-1, 0, -EINVAL, nullptr},
		{-100, 1, -EINVAL, nullptr},
		{0x7fffffffffffffffLL, 1, -EINVAL, nullptr},
	};
	for (const seek_case &s : seeks) {
		KTEST_EXPECT_EQ(seq_lseek(&fx.f, s.offset, s.whence), s.result);
		if (!s.next5)
			continue;
		char five[6] = {};
		const ssize_t n = seq_read(&fx.f, as_user(five), 5, &fx.f.pos);
		KTEST_EXPECT_EQ(n, ssize_t(strlen(s.next5)));
		KTEST_EXPECT_STREQ(five, s.next5);
	}
}

namespace {

constexpr size_t BIG_RECORD = 10000;
char big_record[BIG_RECORD];

int
big_show(seq_file *m, void *v)
{
	if (v != SEQ_START_TOKEN)
		return -EINVAL;
	(*static_cast<int *>(m->private_data))++;
	// An overflow is not an error of show: seq_read sees it and shows the record again.
	seq_write(m, big_record, BIG_RECORD);
	return 0;
}

} // namespace

KTEST(seq_file, a_record_bigger_than_a_page_grows_the_buffer)
{
	for (size_t i = 0; i < BIG_RECORD; i++)
		big_record[i] = char('a' + i % 26);
	int shows = 0;
	file f;
	KTEST_EXPECT_EQ(single_open(&f, big_show, &shows), 0);
	auto *out = static_cast<char *>(kmalloc(2 * BIG_RECORD, GFP_KERNEL));
	KTEST_EXPECT(out != nullptr);
	if (!out || !f.private_data)
		return;
	auto *m = static_cast<seq_file *>(f.private_data);

	// A faulting reader gets -EFAULT and loses nothing: the record is still there.
	KTEST_EXPECT_EQ(seq_read(&f, user_ptr<char>(0x7ffffff0), BIG_RECORD, &f.pos),
			ssize_t(-EFAULT));
	KTEST_EXPECT_EQ(f.pos, s64(0));
	// 4096 and 8192 overflow, 16384 holds it.
	KTEST_EXPECT_EQ(shows, 3);
	KTEST_EXPECT_EQ(m->size, size_t(16384));

	KTEST_EXPECT_EQ(seq_read(&f, as_user(out), 2 * BIG_RECORD, &f.pos), ssize_t(BIG_RECORD));
	KTEST_EXPECT(memcmp(out, big_record, BIG_RECORD) == 0);
	KTEST_EXPECT_EQ(seq_read(&f, as_user(out), 2 * BIG_RECORD, &f.pos), ssize_t(0));
	KTEST_EXPECT_EQ(f.pos, s64(BIG_RECORD));

	// A seek into the record replays it into the grown buffer.
	KTEST_EXPECT_EQ(seq_lseek(&f, 9990, 0), s64(9990));
	KTEST_EXPECT_EQ(seq_read(&f, as_user(out), 100, &f.pos), ssize_t(10));
	KTEST_EXPECT(memcmp(out, big_record + 9990, 10) == 0);
	kfree(out);
	KTEST_EXPECT_EQ(single_release(nullptr, &f), 0);
}

namespace {

int
failing_show(seq_file *, void *)
{
	return -EIO;
}

} // namespace

KTEST(seq_file, single_open_errors_and_private_areas)
{
	// A show error with nothing copied is the read's result.
	file f;
	KTEST_EXPECT_EQ(single_open(&f, failing_show, nullptr), 0);
	char c = 0;
	KTEST_EXPECT_EQ(seq_read(&f, as_user(&c), 1, &f.pos), ssize_t(-EIO));
	KTEST_EXPECT_EQ(single_release(nullptr, &f), 0);

	// A preallocated buffer of the asked size is used as it is.
	int shows = 0;
	file g;
	KTEST_EXPECT_EQ(single_open_size(&g, big_show, &shows, 3 * 4096 + 100), 0);
	auto *out = static_cast<char *>(kmalloc(BIG_RECORD, GFP_KERNEL));
	if (out && g.private_data) {
		KTEST_EXPECT_EQ(seq_read(&g, as_user(out), BIG_RECORD, &g.pos), ssize_t(BIG_RECORD));
		KTEST_EXPECT_EQ(shows, 1);
	}
	kfree(out);
	KTEST_EXPECT_EQ(single_release(nullptr, &g), 0);

	// A zeroed private area comes with the file.
	file h;
	auto *priv = static_cast<u32 *>(__seq_open_private(&h, &table_ops, 64));
	KTEST_EXPECT(priv != nullptr);
	if (priv) {
		KTEST_EXPECT_EQ(priv[0] | priv[15], 0u);
		KTEST_EXPECT(static_cast<seq_file *>(h.private_data)->private_data == priv);
		KTEST_EXPECT_EQ(seq_release_private(nullptr, &h), 0);
	}
}

namespace {

// A seq_file over a caller's small buffer, for the output helpers.
struct small_buffer {
	char bytes[16];
	seq_file m{};

	explicit small_buffer(size_t size, size_t used = 0)
	{
		memset(bytes, '.', sizeof bytes);
		m.buf = bytes;
		m.size = size;
		m.count = used;
	}
	bool holds(const char *text) const
	{
		return m.count == strlen(text) && memcmp(bytes, text, m.count) == 0;
	}
};

} // namespace

KTEST(seq_file, output_helpers_append_or_overflow)
{
	// Strings go in only when strictly shorter than the free space.
	{
		small_buffer b(8);
		KTEST_EXPECT_EQ(seq_puts(&b.m, "abcdefg"), 0);
		KTEST_EXPECT(b.holds("abcdefg"));
		small_buffer full(8);
		KTEST_EXPECT_EQ(seq_puts(&full.m, "abcdefgh"), -1);
		KTEST_EXPECT(seq_has_overflowed(&full.m));
		small_buffer w(8, 2);
		KTEST_EXPECT_EQ(seq_write(&w.m, "123456", 6), -1);
		KTEST_EXPECT(seq_has_overflowed(&w.m));
		small_buffer p(8, 4);
		KTEST_EXPECT_EQ(seq_printf(&p.m, "%d", 1234), -1);
		KTEST_EXPECT(seq_has_overflowed(&p.m));
	}
	// putc may fill the last byte (which reads as overflow) and then fails quietly.
	{
		small_buffer b(2);
		KTEST_EXPECT_EQ(seq_putc(&b.m, 'x'), 0);
		KTEST_EXPECT_EQ(seq_putc(&b.m, 'y'), 0);
		KTEST_EXPECT(seq_has_overflowed(&b.m));
		KTEST_EXPECT_EQ(seq_putc(&b.m, 'z'), -1);
		KTEST_EXPECT_EQ(b.m.count, size_t(2));
	}
	// Decimals, with the free space they need.
	struct decimal_case {
		size_t size;
		char delimiter;
		s64 value;
		bool is_signed;
		int result;
		const char *text;
	};
	const decimal_case decimals[] = {
		{16, ' ', -5, true, 0, " -5"},
		{16, 0, 7, false, 0, "7"},
		{16, ',', 12345, false, 0, ",12345"},
		{16, 0, 0, false, 0, "0"},
		{2, 0, 7, false, -1, nullptr},
		{3, ' ', -5, true, -1, nullptr},
		{5, ' ', 123456, false, -1, nullptr},
	};
	for (const decimal_case &d : decimals) {
		small_buffer b(d.size);
		const int r = d.is_signed ? seq_put_decimal_ll(&b.m, d.delimiter, d.value)
					  : seq_put_decimal_ull(&b.m, d.delimiter, u64(d.value));
		KTEST_EXPECT_EQ(r, d.result);
		if (d.text)
			KTEST_EXPECT(b.holds(d.text));
		else
			KTEST_EXPECT(seq_has_overflowed(&b.m));
	}
	{
		// The most negative number keeps its magnitude.
		char bytes[32];
		seq_file m{};
		m.buf = bytes;
		m.size = sizeof bytes;
		KTEST_EXPECT_EQ(seq_put_decimal_ll(&m, 0, -0x7fffffffffffffffLL - 1), 0);
		bytes[m.count] = '\0';
		KTEST_EXPECT_STREQ(bytes, "-9223372036854775808");
	}
	// Escapes: octal for the listed characters; an escape that does not fit overflows,
	// running out inside plain characters leaves the overflow state with result 0.
	{
		small_buffer b(16);
		KTEST_EXPECT_EQ(seq_escape(&b.m, "a b", " "), 0);
		KTEST_EXPECT(b.holds("a\\040b"));
		small_buffer e(5, 2);
		KTEST_EXPECT_EQ(seq_escape(&e.m, "\t", "\t\n"), -1);
		KTEST_EXPECT(seq_has_overflowed(&e.m));
		small_buffer plain(4);
		KTEST_EXPECT_EQ(seq_escape(&plain.m, "abcdef", " "), 0);
		KTEST_EXPECT(seq_has_overflowed(&plain.m));
	}
	// Padding up to the recorded column, then the character.
	{
		small_buffer b(16);
		KTEST_EXPECT_EQ(seq_puts(&b.m, "ab"), 0);
		b.m.pad_until = 5;
		seq_pad(&b.m, '\n');
		KTEST_EXPECT(b.holds("ab   \n"));
	}
}

KTEST(seq_file, mangle_path_moves_and_escapes_in_place)
{
	char buf[32];
	memset(buf, 0, sizeof buf);
	memcpy(buf + 16, "/a b/c", 7);
	char *end = mangle_path(buf, buf + 16, " ");
	KTEST_EXPECT(end == buf + 9);
	*end = '\0';
	KTEST_EXPECT_STREQ(buf, "/a\\040b/c");
	// With no room the escape would overwrite the unread source.
	memcpy(buf + 1, "x y", 4);
	KTEST_EXPECT(mangle_path(buf, buf + 1, " ") == nullptr);
}

KTEST(seq_file, list_iterators_number_the_elements)
{
	list_link head, items[3];
	list_init(&head);
	for (list_link &l : items)
		list_add_tail(&l, &head);
	KTEST_EXPECT(seq_list_start(&head, 0) == &items[0]);
	KTEST_EXPECT(seq_list_start(&head, 2) == &items[2]);
	KTEST_EXPECT(seq_list_start(&head, 3) == nullptr);
	KTEST_EXPECT(seq_list_start_head(&head, 0) == &head);
	KTEST_EXPECT(seq_list_start_head(&head, 1) == &items[0]);
	s64 pos = 1;
	KTEST_EXPECT(seq_list_next(&items[1], &head, &pos) == &items[2]);
	KTEST_EXPECT(seq_list_next(&items[2], &head, &pos) == nullptr);
	KTEST_EXPECT_EQ(pos, s64(3));

	hlist_head bucket = {nullptr};
	hlist_node nodes[2];
	hlist_add_head(&nodes[1], &bucket);
	hlist_add_head(&nodes[0], &bucket);
	KTEST_EXPECT(seq_hlist_start_head(&bucket, 0) == SEQ_START_TOKEN);
	KTEST_EXPECT(seq_hlist_start_head(&bucket, 2) == &nodes[1]);
	KTEST_EXPECT(seq_hlist_start_rcu(&bucket, 2) == nullptr);
	pos = 0;
	KTEST_EXPECT(seq_hlist_next(SEQ_START_TOKEN, &bucket, &pos) == &nodes[0]);
	KTEST_EXPECT(seq_hlist_next_rcu(&nodes[0], &bucket, &pos) == &nodes[1]);
	KTEST_EXPECT_EQ(pos, s64(2));
	int cpu = -1;
	KTEST_EXPECT(seq_hlist_start_percpu(&bucket, &cpu, 1) == &nodes[1]);
	KTEST_EXPECT_EQ(cpu, 0);
	KTEST_EXPECT(seq_hlist_next_percpu(&nodes[1], &bucket, &cpu, &pos) == nullptr);
}

} // namespace kernel
