// In-kernel tests: cases registered in a section of the test image and run at the end of
// start-up when the boot loader's arguments name their suite ("ktest=<suite>" or
// "ktest=all"). Each case prints one result line; the run closes with "N passed, N failed".
//
//	KTEST(string, strlen_counts_to_the_nul)
//	{
//		KTEST_EXPECT_EQ(strlen("abc"), 3);
//	}
//
// A failed KTEST_EXPECT records the failure and the case goes on; a failed KTEST_ASSERT
// records it and ends the case by returning from the case's body, so it belongs in the
// body itself (in a helper it would end only the helper). Whatever the case holds at that
// point must be in scoped guards and holders (spin_guard, mutex_guard, scope_exit), whose
// destructors release it as the case returns.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct ktest_result {
	int failures;
};

struct ktest_case {
	const char *suite;
	const char *name;
	void (*run)(ktest_result *self);
};

// Records a failed expectation of the running case and prints where and why.
void ktest_fail(ktest_result *self, const char *file, int line, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));

// Records a failed assertion like ktest_fail, marked as the end of the case; the caller
// then ends it.
void ktest_fail_assert(ktest_result *self, const char *file, int line, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));

// The position the next log record will take, and whether a record written since a mark
// holds needle.
u32 ktest_log_mark();
bool ktest_logged_since(u32 mark, const char *needle);
// The text (dictionary false) or the dictionary (true) of the newest record written since
// mark whose text holds needle, NUL separators shown as '|', in a buffer the next call
// reuses; null when no such record was written.
const char *ktest_logged_record(u32 mark, const char *needle, bool dictionary);

// Whether the boot loader's arguments name suite ("ktest=<suite>") without "ktest=all"
// (suites whose cases warn, which a run of all counts as failures).
bool ktest_named_alone(const char *suite);

// Runs the suites the boot loader's arguments name; does nothing when they name none.
void ktest_main();

} // namespace kernel

#define KTEST(suite, name)                                                                 \
	static void ktest_##suite##_##name(::kernel::ktest_result *ktest_self);             \
	[[gnu::used, gnu::section(".kernel_tests")]] static const ::kernel::ktest_case      \
		ktest_case_##suite##_##name = {#suite, #name, ktest_##suite##_##name};      \
	static void ktest_##suite##_##name([[maybe_unused]] ::kernel::ktest_result *ktest_self)

#define KTEST_EXPECT(cond)                                                                  \
	do {                                                                                \
		if (!(cond))                                                                \
			::kernel::ktest_fail(ktest_self, __FILE__, __LINE__, "%s", #cond);  \
	} while (0)

#define KTEST_EXPECT_EQ(a, b)                                                               \
	do {                                                                                \
		auto ktest_a_ = (a);                                                        \
		auto ktest_b_ = (b);                                                        \
		if (!(ktest_a_ == ktest_b_))                                                \
			::kernel::ktest_fail(ktest_self, __FILE__, __LINE__,                \
					     "%s == %s: %lld != %lld", #a, #b,              \
					     (long long)ktest_a_, (long long)ktest_b_);     \
	} while (0)

#define KTEST_EXPECT_STREQ(a, b)                                                            \
	do {                                                                                \
		const char *ktest_a_ = (a);                                                 \
		const char *ktest_b_ = (b);                                                 \
		if (!::kernel::ktest_streq(ktest_a_, ktest_b_))                             \
			::kernel::ktest_fail(ktest_self, __FILE__, __LINE__,                \
					     "%s == %s: \"%s\" != \"%s\"", #a, #b,          \
					     ktest_a_ ? ktest_a_ : "(null)",                \
					     ktest_b_ ? ktest_b_ : "(null)");               \
	} while (0)

// Ends the case unless cond holds; the message form adds a printf-style explanation after
// the condition, and the _EQ form shows both values as KTEST_EXPECT_EQ does.
#define KTEST_ASSERT(cond) KTEST_ASSERT_MSG(cond, "")

#define KTEST_ASSERT_MSG(cond, fmt, ...)                                                    \
	do {                                                                                \
		if (!(cond)) {                                                              \
			::kernel::ktest_fail_assert(ktest_self, __FILE__, __LINE__,         \
						    "%s%s" fmt, #cond, *(fmt) ? ": " : "" \
						    __VA_OPT__(, ) __VA_ARGS__);            \
			return;                                                             \
		}                                                                           \
	} while (0)

#define KTEST_ASSERT_EQ(a, b)                                                               \
	do {                                                                                \
		auto ktest_a_ = (a);                                                        \
		auto ktest_b_ = (b);                                                        \
		if (!(ktest_a_ == ktest_b_)) {                                              \
			::kernel::ktest_fail_assert(ktest_self, __FILE__, __LINE__,         \
						    "%s == %s: %lld != %lld", #a, #b,       \
						    (long long)ktest_a_,                    \
						    (long long)ktest_b_);                   \
			return;                                                             \
		}                                                                           \
	} while (0)

namespace kernel {
bool ktest_streq(const char *a, const char *b);
}
