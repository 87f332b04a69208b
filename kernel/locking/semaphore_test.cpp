// Semaphores and read-write semaphores: the calls that never sleep, the hand-over of a
// released unit to the first waiter, and the read-write grant rules on explicit waiter
// records (standing for tasks that would sleep): writer preference, leading readers granted
// together, downgrade, and the woken writer taking the semaphore itself.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/locking/rwsem.h>
#include <kernel/locking/semaphore.h>

namespace kernel {

namespace {

alignas(8) char fake_tasks[4][64];
task_struct *
fake_task(int i)
{
	return reinterpret_cast<task_struct *>(fake_tasks[i]);
}

struct wake_log {
	task_struct *task[4];
	bool read[4];
	int n;
} woken;

void
record_wake(task_struct *task, bool granted_read)
{
	if (woken.n < 4) {
		woken.task[woken.n] = task;
		woken.read[woken.n] = granted_read;
		woken.n++;
	}
}

void
queue(rw_semaphore *sem, rwsem_wait_entry *e, task_struct *task, rwsem_waiter_kind kind)
{
	e->task = task;
	e->kind = kind;
	list_add_tail(&e->link, &sem->waiters);
}

constexpr auto reader = rwsem_waiter_kind::reader;
constexpr auto writer = rwsem_waiter_kind::writer;

} // namespace

KTEST(locking, semaphore_units_are_taken_without_sleeping_or_not_at_all)
{
	semaphore sem;
	sema_init(&sem, 1);
	KTEST_EXPECT_EQ(down_trylock(&sem), 0);
	KTEST_EXPECT_EQ(sem.count, 0u);
	KTEST_EXPECT_EQ(down_trylock(&sem), 1);
	KTEST_EXPECT_EQ(down_timeout(&sem, 0), -ETIME);
	KTEST_EXPECT(list_empty(&sem.waiters));
	up(&sem);
	KTEST_EXPECT_EQ(sem.count, 1u);
	KTEST_EXPECT_EQ(down_interruptible(&sem), 0);
	up(&sem);
	down(&sem);
	KTEST_EXPECT_EQ(sem.count, 0u);

	// A waiter gets the released unit directly; the count stays 0.
	semaphore_wait_entry w;
	w.task = nullptr;
	w.granted = false;
	list_add_tail(&w.link, &sem.waiters);
	up(&sem);
	KTEST_EXPECT(w.granted);
	KTEST_EXPECT_EQ(sem.count, 0u);
	KTEST_EXPECT(list_empty(&sem.waiters));
}

// Unchecked: it compares the try-lock results with what they must be, which the analysis
// reads as holds taken on some paths only.
KTEST(locking, a_queued_writer_holds_back_later_readers) NO_THREAD_SAFETY_ANALYSIS
{
	rw_semaphore sem = RWSEM_INITIALIZER(sem);
	down_read(&sem);
	KTEST_EXPECT_EQ(down_read_trylock(&sem), 1);
	KTEST_EXPECT_EQ(sem.count, 2);
	KTEST_EXPECT_EQ(down_write_trylock(&sem), 0);
	up_read(&sem);

	rwsem_wait_entry w;
	queue(&sem, &w, nullptr, writer);
	KTEST_EXPECT_EQ(down_read_trylock(&sem), 0);
	KTEST_EXPECT_EQ(sem.count, 1);
	// The last reader out wakes the writer, which takes it when it runs.
	up_read(&sem);
	KTEST_EXPECT_EQ(sem.count, 0);
	KTEST_EXPECT_EQ(rwsem_is_locked(&sem), 0);
	KTEST_EXPECT_EQ(down_write_trylock(&sem), 1);
	KTEST_EXPECT_EQ(sem.count, -1);
	KTEST_EXPECT_EQ(rwsem_is_locked(&sem), 1);
	list_del(&w.link);
	up_write(&sem);
	KTEST_EXPECT_EQ(sem.count, 0);
	down_write(&sem);
	KTEST_EXPECT_EQ(sem.count, -1);
	KTEST_EXPECT(list_empty(&sem.waiters));
	up_write(&sem);
}

KTEST(locking, releasing_a_write_hold_grants_the_leading_readers_together)
{
	const struct {
		const char *queue;	// r reader, w writer, in arrival order
		bool writers_allowed;	// up_write, or downgrade_write
		int start_count;	// what the release leaves before granting
		int granted, count_after;
		bool writer_woken;
	} cases[] = {
		{"rrwr", true, 0, 2, 2, false},
		{"wrr", true, 0, 0, 0, true},
		{"wrr", false, 1, 0, 1, false},	// downgrade leaves a leading writer waiting
		{"rw", false, 1, 1, 2, false},
		{"r", true, 0, 1, 1, false},
	};
	for (const auto &c : cases) {
		rw_semaphore sem = RWSEM_INITIALIZER(sem);
		rwsem_wait_entry e[4];
		int n = 0;
		for (const char *k = c.queue; *k; k++, n++)
			queue(&sem, &e[n], fake_task(n), *k == 'r' ? reader : writer);
		sem.count = c.start_count;
		woken = {};
		rwsem_wake_waiters(&sem, c.writers_allowed, record_wake);

		int granted = 0;
		for (int i = 0; i < woken.n; i++)
			granted += woken.read[i];
		KTEST_EXPECT_EQ(granted, c.granted);
		KTEST_EXPECT_EQ(woken.n, c.granted + (c.writer_woken ? 1 : 0));
		KTEST_EXPECT_EQ(sem.count, c.count_after);
		for (int i = 0; i < c.granted; i++) {
			KTEST_EXPECT(woken.task[i] == fake_task(i));
			KTEST_EXPECT(e[i].task == nullptr);
		}
		// Whoever was not granted is still queued, in order.
		int left = 0;
		for (list_link *l = sem.waiters.next; l != &sem.waiters; l = l->next, left++)
			KTEST_EXPECT(l == &e[c.granted + left].link);
		KTEST_EXPECT_EQ(left, n - c.granted);
	}
}

} // namespace kernel
