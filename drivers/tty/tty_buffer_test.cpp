// The flip buffer: how inserts choose and fill chunks, the memory limit, and the feed that
// hands committed characters to the discipline (in order, with their flags, at the pace
// the discipline accepts), and discarding what was committed but not consumed.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/tty/tty_flip.h>
#include <lib/string.h>

#include "tty_settings_test_fixture.h"

namespace kernel {

namespace {

flip_head &
buf_of(tty_fixture::terminal &term)
{
	return term.port->buf;
}

u8 chars[2048];

} // namespace

KTEST(tty_buffer, inserts_pick_chunks_by_flag_and_size)
{
	tty_fixture::terminal term;
	KTEST_ASSERT(term.ok);
	tty_port *port = term.port;
	flip_head &buf = buf_of(term);
	memset(chars, 'a', sizeof(chars));

	KTEST_EXPECT_EQ(tty_insert_flip_string(port, chars, 0), 0);
	KTEST_EXPECT(buf.tail == &buf.sentinel);
	KTEST_EXPECT_EQ(atomic_read(&buf.mem_used), 0);

	// 300 normal characters: one chunk of 512 that keeps no flags.
	KTEST_EXPECT_EQ(tty_insert_flip_string(port, chars, 300), 300);
	tty_buffer *first = buf.tail;
	KTEST_EXPECT_EQ(first->size, 512);
	KTEST_EXPECT_EQ(first->flags, TTYB_NORMAL);
	KTEST_EXPECT_EQ(first->used, 300);
	KTEST_EXPECT_EQ(atomic_read(&buf.mem_used), 512);

	// The fast path stays in the chunk; a break needs flag bytes and a new chunk.
	KTEST_EXPECT_EQ(tty_insert_flip_char(port, 'b', TTY_NORMAL), 1);
	KTEST_EXPECT(buf.tail == first);
	KTEST_EXPECT_EQ(tty_insert_flip_char(port, 0, TTY_BREAK), 1);
	tty_buffer *second = buf.tail;
	KTEST_EXPECT(second != first);
	KTEST_EXPECT_EQ(first->commit, 301);	// published when left
	KTEST_EXPECT(first->next == second);
	KTEST_EXPECT_EQ(second->flags, 0);
	KTEST_EXPECT_EQ(*second->flag_buf(0), TTY_BREAK);

	// Per-character flags land beside their characters.
	const u8 cs[3] = {'x', 'y', 'z'};
	const u8 fs[3] = {TTY_NORMAL, TTY_PARITY, TTY_OVERRUN};
	KTEST_EXPECT_EQ(tty_insert_flip_string_flags(port, cs, fs, 3), 3);
	KTEST_EXPECT_EQ(*second->char_buf(2), 'y');
	KTEST_EXPECT_EQ(*second->flag_buf(3), TTY_OVERRUN);

	// A long insert goes in pieces of at most 1792 characters.
	KTEST_EXPECT_EQ(tty_insert_flip_string_fixed_flag(port, chars, TTY_FRAME, 2000), 2000);
	KTEST_EXPECT(buf.tail->size <= 1792);
	u8 *where = nullptr;
	KTEST_EXPECT_EQ(tty_prepare_flip_string(port, &where, 10), 10);
	KTEST_EXPECT(where != nullptr);
}

KTEST(tty_buffer, the_memory_limit_shortens_inserts_and_never_goes_negative)
{
	tty_fixture::terminal term;
	KTEST_ASSERT(term.ok);
	tty_port *port = term.port;
	memset(chars, 'a', sizeof(chars));

	KTEST_EXPECT_EQ(tty_buffer_set_limit(port, 255), -EINVAL);
	KTEST_EXPECT_EQ(tty_buffer_set_limit(port, 256), 0);

	// The first chunk is allowed (usage was under the limit); then only its room is left.
	KTEST_EXPECT_EQ(tty_insert_flip_string_fixed_flag(port, chars, TTY_PARITY, 600), 600);
	KTEST_EXPECT_EQ(tty_buffer_space_avail(port), 0);
	KTEST_EXPECT_EQ(tty_insert_flip_string_fixed_flag(port, chars, TTY_PARITY, 200), 168);
	KTEST_EXPECT_EQ(tty_insert_flip_string_fixed_flag(port, chars, TTY_PARITY, 1), 0);

	// Over the limit with a normal tail, a flagged character needs a chunk it cannot have.
	tty_fixture::terminal other;
	KTEST_ASSERT(other.ok);
	KTEST_EXPECT_EQ(tty_buffer_set_limit(other.port, 256), 0);
	KTEST_EXPECT_EQ(tty_insert_flip_string(other.port, chars, 600), 600);
	KTEST_EXPECT_EQ(tty_insert_flip_char(other.port, 0, TTY_BREAK), 0);
	KTEST_EXPECT_EQ(tty_insert_flip_string(other.port, chars, 10), 10);	// room left
}

KTEST(tty_buffer, push_feeds_the_discipline_in_order_at_its_pace)
{
	tty_fixture::terminal term;
	KTEST_ASSERT(term.ok);
	tty_port *port = term.port;
	tty_fixture::record &rec = term.rec;

	KTEST_EXPECT_EQ(tty_insert_flip_string(port, reinterpret_cast<const u8 *>("hello"), 5), 5);
	KTEST_EXPECT_EQ(tty_insert_flip_char(port, '!', TTY_FRAME), 1);
	term.feed();
	KTEST_EXPECT_EQ(rec.received, 0);	// nothing is handed over before a push
	tty_flip_buffer_push(port);
	term.feed();
	KTEST_EXPECT_EQ(rec.received, 6);
	KTEST_EXPECT_EQ(memcmp(rec.chars, "hello!", 6), 0);
	KTEST_EXPECT_EQ(rec.flags[4], TTY_NORMAL);
	KTEST_EXPECT_EQ(rec.flags[5], TTY_FRAME);

	// A discipline that takes two at a time, then nothing: the rest waits for it.
	rec.received = 0;
	rec.accept = 2;
	KTEST_EXPECT_EQ(tty_insert_flip_string(port, reinterpret_cast<const u8 *>("abcdef"), 6), 6);
	tty_flip_buffer_push(port);
	term.feed();
	KTEST_EXPECT_EQ(rec.received, 6);
	rec.received = 0;
	rec.accept = 0;
	KTEST_EXPECT_EQ(tty_insert_flip_string(port, reinterpret_cast<const u8 *>("ghij"), 4), 4);
	tty_flip_buffer_push(port);
	term.feed();
	KTEST_EXPECT_EQ(rec.received, 0);
	rec.accept = -1;
	tty_buffer_lock_exclusive(port);
	tty_buffer_unlock_exclusive(port);	// pending input: the feed is queued again
	(void)flush_work(&port->buf.work);
	KTEST_EXPECT_EQ(rec.received, 4);
	KTEST_EXPECT_EQ(memcmp(rec.chars, "ghij", 4), 0);

	// Discarding drops what was pushed, not what was only inserted.
	rec.received = 0;
	rec.accept = 0;
	KTEST_EXPECT_EQ(tty_insert_flip_string(port, reinterpret_cast<const u8 *>("old"), 3), 3);
	tty_flip_buffer_push(port);
	term.feed();
	KTEST_EXPECT_EQ(tty_insert_flip_string(port, reinterpret_cast<const u8 *>("new"), 3), 3);
	tty_buffer_discard(term.tty);
	rec.accept = -1;
	tty_flip_buffer_push(port);
	term.feed();
	KTEST_EXPECT_EQ(rec.received, 3);
	KTEST_EXPECT_EQ(memcmp(rec.chars, "new", 3), 0);
}

KTEST(tty_buffer, a_feed_without_a_terminal_leaves_the_queue_alone)
{
	tty_fixture::terminal term;
	KTEST_ASSERT(term.ok);
	term.port->itty = nullptr;
	KTEST_EXPECT_EQ(tty_insert_flip_string(term.port, reinterpret_cast<const u8 *>("q"), 1), 1);
	tty_flip_buffer_push(term.port);
	(void)flush_work(&term.port->buf.work);
	KTEST_EXPECT_EQ(term.rec.received, 0);
	KTEST_EXPECT_EQ(term.port->buf.tail->commit, 1);
	KTEST_EXPECT_EQ(term.port->buf.tail->read, 0);
}

} // namespace kernel
