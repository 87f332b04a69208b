// What kernel code does with user address spaces: mapping into the current one with a byte
// offset (vm_mmap), and a kernel thread borrowing a process's space (use_mm).
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/pte.h>
#include <kernel/mm/shmem_fs.h>
#include <kernel/sched/kthread.h>
#include <kernel/time/timer.h>
#include <ktest/test_address_space.h>
#include <lib/err.h>

namespace kernel {

namespace {

constexpr u32 base = 0x10000000;
constexpr u32 RW = PROT_READ | PROT_WRITE;
constexpr u32 ANON = MAP_PRIVATE | MAP_ANONYMOUS;

// A tmpfs file of three pages, each word holding its page number times 0x100 plus its index.
file *
three_page_file()
{
	file *f = shmem_file_setup("vm_mmap", 3 * 4096, 0);
	if (IS_ERR(f))
		return nullptr;
	static u32 words[3 * 1024];
	for (u32 i = 0; i < 3 * 1024; i++)
		words[i] = (i / 1024) * 0x100 + i % 1024;
	s64 pos = 0;
	if (__kernel_write(f, reinterpret_cast<const char *>(words), sizeof words, &pos) !=
	    ssize_t(sizeof words)) {
		fput(f);
		return nullptr;
	}
	return f;
}

} // namespace

KTEST(vm_mmap, maps_with_a_byte_offset_and_refuses_bad_ones)
{
	test_address_space s;
	file *f = three_page_file();
	KTEST_ASSERT(f);
	const long at = vm_mmap(f, 0, 0x1000, PROT_READ, MAP_SHARED, 0x2000);
	KTEST_EXPECT(at > 0);
	u32 word = 0;
	KTEST_EXPECT(s.read_word(u32(at) + 8, &word));
	KTEST_EXPECT_EQ(word, 0x202u);

	const struct {
		u32 length, offset;
		long want;
	} errors[] = {
		{0x1000, 4097, -EINVAL},		// not a page boundary
		{0x1000, 1, -EINVAL},
		{0x2000, 0xfffff000, -EINVAL},		// the end wraps round
		{0x1001, 0xffffe000, -EINVAL},		// only once the length is taken up
		{0, 0x1000, -EINVAL},			// nothing to map
	};
	for (const auto &c : errors)
		KTEST_EXPECT_EQ(vm_mmap(f, 0, c.length, PROT_READ, MAP_SHARED, c.offset), c.want);
	fput(f);

	// Anonymous memory at a fixed place, populated when asked.
	KTEST_EXPECT_EQ(vm_mmap(nullptr, base, 0x2000, RW, ANON | MAP_FIXED | MAP_POPULATE, 0),
			long(base));
	KTEST_EXPECT(pte_present(s.entry(base)) && pte_present(s.entry(base + 0x1000)));
	KTEST_EXPECT_EQ(vm_mmap(nullptr, base + 0x4000, 0x1000, RW, ANON | MAP_FIXED, 0),
			long(base + 0x4000));
	KTEST_EXPECT(!pte_present(s.entry(base + 0x4000)));
}

namespace {

struct borrower {
	mm_struct *mm;
	u32 read_back;
	bool read_ok, write_ok, had_it, gave_it_back;
	volatile bool done;
};

int
borrower_main(void *arg)
{
	auto *b = static_cast<borrower *>(arg);
	task_struct *self = get_current();
	use_mm(b->mm);
	b->had_it = self->mm == b->mm && self->mm_in_use == b->mm;
	b->read_ok = !copy_from_user(&b->read_back, user_ptr<const void>(base), 4);
	const u32 answer = 0xa11ce;
	// The page after the first was never touched: the write faults it in for the owner.
	b->write_ok = !copy_to_user(user_ptr<void>(base + 0x1000), &answer, 4);
	unuse_mm(b->mm);
	b->gave_it_back = !self->mm;
	b->done = true;
	while (!kthread_should_stop())
		msleep(1);
	return 0;
}

} // namespace

KTEST(use_mm, a_kernel_thread_reads_and_writes_a_borrowed_space)
{
	test_address_space s;
	KTEST_EXPECT_EQ(s.map(base, 0x2000), long(base));
	KTEST_EXPECT(s.write_word(base, 0x5eed));
	const int references = atomic_read(&s.mm->mm_count);
	borrower b = {s.mm, 0, false, false, false, false, false};
	task_struct *thread = kthread_run(borrower_main, &b, "ktest_use_mm");
	KTEST_ASSERT(!IS_ERR(thread));
	for (int i = 0; i < 200 && !b.done; i++)
		msleep(1);
	KTEST_EXPECT(b.done);
	(void)kthread_stop(thread);
	msleep(5);	// the thread's last switch drops the space it still had in use
	KTEST_EXPECT(b.had_it && b.gave_it_back);
	KTEST_EXPECT(b.read_ok);
	KTEST_EXPECT_EQ(b.read_back, 0x5eedu);
	KTEST_EXPECT(b.write_ok);
	u32 word = 0;
	KTEST_EXPECT(s.read_word(base + 0x1000, &word));
	KTEST_EXPECT_EQ(word, 0xa11ceu);
	KTEST_EXPECT_EQ(atomic_read(&s.mm->mm_count), references);
}

} // namespace kernel
