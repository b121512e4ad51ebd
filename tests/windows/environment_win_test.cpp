// The environment read as wide text: non-ASCII values intact, whatever the
// ANSI code page.

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/environment.hpp"

namespace tiwo::platform {
namespace {

TEST(environment_win, values_arrive_as_utf8_and_unset_is_not_empty) {
  SetEnvironmentVariableW(L"TIWO_TEST_NO_PROXY", L"b\u00fccher.test,\u4f8b.test");
  EXPECT_EQ(environment_variable("TIWO_TEST_NO_PROXY"), "b\xc3\xbc\x63her.test,\xe4\xbe\x8b.test");
  // Names are case-insensitive on Windows.
  EXPECT_EQ(environment_variable("tiwo_test_no_proxy"), environment_variable("TIWO_TEST_NO_PROXY"));
  SetEnvironmentVariableW(L"TIWO_TEST_NO_PROXY", L"");
  EXPECT_EQ(environment_variable("TIWO_TEST_NO_PROXY"), "");
  SetEnvironmentVariableW(L"TIWO_TEST_NO_PROXY", nullptr);
  EXPECT_EQ(environment_variable("TIWO_TEST_NO_PROXY"), std::nullopt);
  const std::wstring long_value(5000, L'x');
  SetEnvironmentVariableW(L"TIWO_TEST_NO_PROXY", long_value.c_str());
  EXPECT_EQ(environment_variable("TIWO_TEST_NO_PROXY"), std::string(5000, 'x'));
  SetEnvironmentVariableW(L"TIWO_TEST_NO_PROXY", nullptr);
}

}  // namespace
}  // namespace tiwo::platform
