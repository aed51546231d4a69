#include "platform/random_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <thread>

using ondaline::platform::randomBytes;

TEST(RandomBytes, FillsTheWholeBufferWithFreshBytes)
{
    std::array<std::uint8_t, 1528> a{}, b{};
    ASSERT_TRUE(randomBytes(a));
    ASSERT_TRUE(randomBytes(b));
    EXPECT_NE(a, b);
    // 1528 zero bytes from a working generator are all but impossible.
    EXPECT_NE(a, (std::array<std::uint8_t, 1528>{}));
    EXPECT_TRUE(randomBytes(std::span<std::uint8_t>()));
}

// A thread may still be at work as the process exits (a network queue's,
// its engine torn down late, in a handshake): the generator serves it to
// the very end, after every exit handler.
void exitWhileAThreadWaitsToGetBytes()
{
    // Exit handlers run last registered first: this one runs after any that
    // the first use below may register.
    std::atexit([] {
        bool served = false;
        std::thread([&served] {
            std::array<std::uint8_t, 32> bytes{};
            served = randomBytes(bytes);
        }).join();
        if (!served) std::_Exit(1);
    });
    std::array<std::uint8_t, 32> bytes{};
    (void)randomBytes(bytes);
    std::exit(0);
}

TEST(RandomBytesDeathTest, ServeAThreadStillAtWorkAfterTheExitHandlers)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWhileAThreadWaitsToGetBytes(), ::testing::ExitedWithCode(0), "");
}
