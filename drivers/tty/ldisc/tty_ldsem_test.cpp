// The ldisc semaphore with real sleeping threads: readers share it, a writer waits for them
// and holds back later readers, which are granted together when it lets go; waits that time
// out give up and leave the count as it was; readers queued behind a writer that gave up
// are not left asleep while the semaphore is only read-held.
#include <kernel/ktest.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/time/timer.h>
#include <kernel/tty/tty_ldisc.h>
#include <ktest/test_thread.h>

namespace kernel {

namespace {

constexpr long forever = MAX_SCHEDULE_TIMEOUT_LDSEM;

bool
run_until_asleep(task_struct *task)
{
	for (int i = 0; i < 200; i++) {
		if (__atomic_load_n(&task->run_state, __ATOMIC_SEQ_CST) == TASK_UNINTERRUPTIBLE &&
		    !task->rq_state)
			return true;
		if (i < 100)
			yield();
		else
			(void)schedule_timeout_uninterruptible(1);
	}
	return false;
}

// Lets the other threads run for a few ticks.
void
let_others_run(int ticks)
{
	(void)schedule_timeout_uninterruptible(ticks);
}

test_thread *
thread_new(void (*fn)(void *arg), void *arg)
{
	test_thread *t = test_thread_create(fn, arg, 0);
	if (t)
		t->task.ref_count = 1;	// the semaphore takes and drops references of its own
	return t;
}

struct ldsem_case {
	ldisc_semaphore sem;
	char order[8];
	unsigned len;
	int readers_inside;	// readers holding the semaphore at once, at most
	int inside;
	long writer_timeout;
	int result[3];
	void add(char c)
	{
		if (len < sizeof(order) - 1)
			order[len++] = c;
	}
};

void
writer(void *arg)
{
	auto *c = static_cast<ldsem_case *>(arg);
	c->result[0] = ldisc_sem_write_lock(&c->sem, c->writer_timeout);
	if (c->result[0]) {
		c->add('W');
		ldisc_sem_write_unlock(&c->sem);
	} else {
		c->add('T');
	}
}

void
reader(void *arg, int slot, char name)
{
	auto *c = static_cast<ldsem_case *>(arg);
	c->result[slot] = ldisc_sem_read_lock(&c->sem, forever);
	c->add(name);
	c->inside++;
	if (c->inside > c->readers_inside)
		c->readers_inside = c->inside;
	let_others_run(1);
	c->inside--;
	ldisc_sem_read_unlock(&c->sem);
}

void reader_a(void *arg) { reader(arg, 1, 'a'); }
void reader_b(void *arg) { reader(arg, 2, 'b'); }

void
finish(test_thread *t)
{
	if (t)
		test_thread_finish(t);
}

} // namespace

KTEST(tty_ldsem, readers_share_and_a_waiting_writer_goes_first)
{
	static ldsem_case c;
	c = {};
	ldisc_sem_init(&c.sem);
	c.writer_timeout = forever;

	// The threads first: an assertion that ends the case must not leave the lock held.
	test_thread *w = thread_new(writer, &c);
	test_thread *a = thread_new(reader_a, &c);
	test_thread *b = thread_new(reader_b, &c);
	KTEST_ASSERT(w && a && b);

	KTEST_EXPECT_EQ(ldisc_sem_read_lock(&c.sem, forever), 1);
	KTEST_EXPECT_EQ(ldisc_sem_read_trylock(&c.sem), 1);
	KTEST_EXPECT_EQ(atomic_read(&c.sem.count), 2);
	ldisc_sem_read_unlock(&c.sem);
	test_thread_start(w);
	KTEST_EXPECT(run_until_asleep(&w->task));
	// A waiting writer sends newcomers, even trylocks, to the back.
	KTEST_EXPECT(atomic_read(&c.sem.count) < 0);
	KTEST_EXPECT_EQ(ldisc_sem_read_trylock(&c.sem), 0);
	test_thread_start(a);
	KTEST_EXPECT(run_until_asleep(&a->task));
	test_thread_start(b);
	KTEST_EXPECT(run_until_asleep(&b->task));
	KTEST_EXPECT_EQ(c.sem.wait_readers, 2u);
	KTEST_EXPECT_EQ(c.len, 0u);

	ldisc_sem_read_unlock(&c.sem);
	finish(w);
	finish(a);
	finish(b);
	KTEST_EXPECT_STREQ(c.order, "Wab");
	KTEST_EXPECT_EQ(c.readers_inside, 2);	// granted together
	KTEST_EXPECT_EQ(c.result[0], 1);
	KTEST_EXPECT_EQ(c.result[1], 1);
	KTEST_EXPECT_EQ(c.result[2], 1);
	KTEST_EXPECT_EQ(atomic_read(&c.sem.count), 0);
	KTEST_EXPECT(list_empty(&c.sem.read_wait));
	KTEST_EXPECT(list_empty(&c.sem.write_wait));
}

KTEST(tty_ldsem, timed_out_waits_give_up_and_restore_the_count)
{
	ldisc_semaphore sem;
	ldisc_sem_init(&sem);
	// Writer held: a reader that may not wait fails and leaves the count alone.
	KTEST_EXPECT_EQ(ldisc_sem_write_lock(&sem, forever), 1);
	int held = atomic_read(&sem.count);
	KTEST_EXPECT_EQ(held, LDSEM_WRITE_BIAS);
	KTEST_EXPECT_EQ(ldisc_sem_read_lock(&sem, 0), 0);
	KTEST_EXPECT_EQ(atomic_read(&sem.count), held);
	KTEST_EXPECT_EQ(sem.wait_readers, 0u);
	KTEST_EXPECT_EQ(ldisc_sem_write_lock(&sem, 2), 0);	// sleeps two ticks
	KTEST_EXPECT_EQ(atomic_read(&sem.count), held);
	ldisc_sem_write_unlock(&sem);
	KTEST_EXPECT_EQ(atomic_read(&sem.count), 0);

	// Read held: a writer times out and the read hold is all that is left.
	KTEST_EXPECT_EQ(ldisc_sem_read_lock(&sem, forever), 1);
	KTEST_EXPECT_EQ(ldisc_sem_write_lock(&sem, 1), 0);
	KTEST_EXPECT_EQ(atomic_read(&sem.count), 1);
	KTEST_EXPECT(list_empty(&sem.write_wait));
	ldisc_sem_read_unlock(&sem);
	KTEST_EXPECT_EQ(atomic_read(&sem.count), 0);
}

KTEST(tty_ldsem, a_reader_behind_a_writer_that_gave_up_is_granted)
{
	static ldsem_case c;
	c = {};
	ldisc_sem_init(&c.sem);
	c.writer_timeout = 3;
	test_thread *w = thread_new(writer, &c);
	test_thread *a = thread_new(reader_a, &c);
	KTEST_ASSERT(w && a);
	KTEST_EXPECT_EQ(ldisc_sem_read_lock(&c.sem, forever), 1);
	test_thread_start(w);
	KTEST_EXPECT(run_until_asleep(&w->task));
	test_thread_start(a);
	KTEST_EXPECT(run_until_asleep(&a->task));
	// Still read-held here: the reader must get in once the writer has given up.
	finish(w);
	finish(a);
	KTEST_EXPECT_STREQ(c.order, "Ta");
	KTEST_EXPECT_EQ(c.result[0], 0);
	KTEST_EXPECT_EQ(c.result[1], 1);
	KTEST_EXPECT_EQ(atomic_read(&c.sem.count), 1);
	ldisc_sem_read_unlock(&c.sem);
	KTEST_EXPECT_EQ(atomic_read(&c.sem.count), 0);
}

} // namespace kernel
