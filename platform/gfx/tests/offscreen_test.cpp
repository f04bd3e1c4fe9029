#include "platform/gfx/offscreen.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using platform::gfx::CurrentContext;
using platform::gfx::OffscreenContext;

namespace {
std::unique_ptr<OffscreenContext> MakeOrSkip(int w, int h)
{
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    std::string error;
    auto context = OffscreenContext::Create(w, h, &error);
    return context;
}
} // namespace

TEST(Offscreen, ClearsAndReadsBackTopRowFirst)
{
    auto context = MakeOrSkip(16, 8);
    if (!context)
        GTEST_SKIP() << "no EGL display here";
    CurrentContext current(*context);
    ASSERT_TRUE(current.ok());
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Paint the top half red (GL's y runs upwards).
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 4, 16, 4);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    const auto image = context->ReadPixels();
    ASSERT_EQ(image.width, 16);
    ASSERT_EQ(image.height, 8);
    ASSERT_EQ(image.rgba.size(), 16u * 8u * 4u);
    EXPECT_EQ(image.Pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(image.Pixel(15, 3), 0xFF0000FFu);
    EXPECT_EQ(image.Pixel(0, 4), 0x0000FFFFu);
    EXPECT_EQ(image.Pixel(15, 7), 0x0000FFFFu);
    EXPECT_EQ(image.Pixel(16, 0), 0u); // outside
    EXPECT_NE(OffscreenContext::RendererInfo().find('/'), std::string::npos);
}

// Frames read into one image keep its storage and turn over every row,
// for an odd height too (the middle row stays).
TEST(Offscreen, ReadsIntoTheSameImageAgain)
{
    auto context = MakeOrSkip(3, 5);
    if (!context)
        GTEST_SKIP() << "no EGL display here";
    CurrentContext current(*context);
    ASSERT_TRUE(current.ok());
    platform::gfx::Image image;
    const std::uint8_t* storage = nullptr;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // Row `round` from the top red, the rest blue.
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 4 - round, 3, 1);
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        context->ReadPixels(image);
        if (storage != nullptr) {
            EXPECT_EQ(image.rgba.data(), storage);
        }
        storage = image.rgba.data();
        ASSERT_EQ(image.rgba.size(), 3u * 5u * 4u);
        for (int y = 0; y < 5; ++y)
            EXPECT_EQ(image.Pixel(1, y), y == round ? 0xFF0000FFu : 0x0000FFFFu) << y;
    }
}

TEST(Offscreen, TwoContextsKeepTheirOwnBuffersAndMoveBetweenThreads)
{
    auto a = MakeOrSkip(4, 4);
    auto b = MakeOrSkip(8, 2);
    if (!a || !b)
        GTEST_SKIP() << "no EGL display here";
    {
        CurrentContext current(*a);
        ASSERT_TRUE(current.ok());
        glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    std::thread other([&] {
        CurrentContext current(*b);
        ASSERT_TRUE(current.ok());
        glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        EXPECT_EQ(b->ReadPixels().Pixel(7, 1), 0xFFFFFFFFu);
    });
    other.join();
    CurrentContext current(*a);
    ASSERT_TRUE(current.ok());
    EXPECT_EQ(a->ReadPixels().Pixel(3, 3), 0x00FF00FFu);
}

TEST(Offscreen, RefusesAnEmptySize)
{
    std::string error;
    EXPECT_EQ(OffscreenContext::Create(0, 10, &error), nullptr);
    EXPECT_FALSE(error.empty());
}
