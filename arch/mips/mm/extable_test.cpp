// Exception tables are searched by instruction address once sorted; the bounds are
// inclusive, and a last entry before the first is an empty table.
#include <kernel/extable.h>
#include <kernel/ktest.h>

namespace kernel {

KTEST(mips_extable, sorted_tables_are_searched_by_instruction)
{
	extable_entry table[] = {{0x80003000, 1}, {0x80001000, 2}, {0x80002000, 3}};
	extable_sort(table, table + 3);
	KTEST_EXPECT_EQ(table[0].insn, 0x80001000u);
	KTEST_EXPECT_EQ(table[2].insn, 0x80003000u);
	const extable_entry *hit = extable_search(table, table + 2, 0x80002000);
	KTEST_ASSERT(hit != nullptr);
	KTEST_EXPECT_EQ(hit->fixup, 3u);
	KTEST_EXPECT(extable_search(table, table + 2, 0x80002004) == nullptr);
	KTEST_EXPECT(extable_search(table, table, 0x80001000) == &table[0]);
	KTEST_EXPECT(extable_search(table, table, 0x80000fff) == nullptr);
	KTEST_EXPECT(extable_search(table + 1, table, 0x80001000) == nullptr);
}

} // namespace kernel
