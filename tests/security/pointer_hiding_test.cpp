// The "%pK" hiding policy through the library's formatter: by the kptr_restrict setting, the
// reader's capability and identities, and the context of the call.
#include <gtest/gtest.h>

#include <string>

#include <kernel/printk/printk.h>
#include <lib/text/vsprintf.h>

#include "host_doubles.h"

namespace {

std::string
fmt_pointer(const void *p)
{
	char buf[32];
	kernel::snprintf(buf, sizeof(buf), "%pK", p);
	return buf;
}

TEST(PointerHidingTest, SettingCapabilityIdentityAndContext)
{
	host_double::reset();
	const void *p = reinterpret_cast<const void *>(0x80001234ul);
	EXPECT_EQ(fmt_pointer(p), "80001234");
	EXPECT_EQ(fmt_pointer(nullptr), "00000000");
	kernel::kptr_restrict = 1;
	EXPECT_EQ(fmt_pointer(p), "00000000");
	host_double::has_syslog = true;
	EXPECT_EQ(fmt_pointer(p), "80001234");
	host_double::credentials.euid = 1;	// a set-user-id program must not learn addresses
	EXPECT_EQ(fmt_pointer(p), "00000000");
	host_double::credentials.euid = 0;
	host_double::preempt_count_value = 0x10000;
	EXPECT_EQ(fmt_pointer(p), "pK-error");
	EXPECT_EQ(fmt_pointer(nullptr), "pK-error");
	host_double::preempt_count_value = 0x100;
	EXPECT_EQ(fmt_pointer(p), "pK-error");
	host_double::preempt_count_value = 0;
	kernel::kptr_restrict = 2;
	EXPECT_EQ(fmt_pointer(p), "00000000");
	host_double::reset();
}

} // namespace
