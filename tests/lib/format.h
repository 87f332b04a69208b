// Formats through the kernel's snprintf for the formatting tests, checking on the way that
// the length it returns is the length it wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <lib/text/vsprintf.h>

template <typename... Args>
std::string
fmt(const char *format, Args... args)
{
	char buf[256];
	int n = kernel::snprintf(buf, sizeof(buf), format, args...);
	EXPECT_EQ(static_cast<size_t>(n), strlen(buf)) << format;
	return buf;
}
