/*
 * Checks that randomBytes fills a buffer with bytes that differ between calls and accepts an empty
 * span. It also checks that the process exits with code 0 while another thread still draws bytes
 * after the exit handlers run.
 */
#include "platform/random_bytes.h"

#include "support/openssl_at_exit.h"

#include <gtest/gtest.h>

#include <array>

using ondaline::platform::randomBytes;

TEST(RandomBytes, FillsTheWholeBufferWithFreshBytes)
{
    std::array<std::uint8_t, 1528> a{}, b{};
    ASSERT_TRUE(randomBytes(a));
    ASSERT_TRUE(randomBytes(b));
    EXPECT_NE(a, b);
    // 1528 zero bytes from a working generator are all but impossible.
    EXPECT_NE(a, (std::array<std::uint8_t, 1528>{}));
    // An empty span has nothing to fill, yet the call still reports success.
    EXPECT_TRUE(randomBytes(std::span<std::uint8_t>()));
}

TEST(RandomBytesDeathTest, ServeAThreadStillAtWorkAfterTheExitHandlers)
{
    // The threadsafe style re-runs the test binary for the child rather than forking a process
    // that may already hold threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ondaline::test::exitWhileAThreadUsesOpenSSL([] {
                    std::array<std::uint8_t, 32> bytes{};
                    (void)randomBytes(bytes);
                }),
                ::testing::ExitedWithCode(0), "");
}
