// The progress display on the virtual clock: stages, increments and the jump at the check.
#include "remote/progress_display.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

struct Loader {
    test::ScopedMainQueue q;
    ProgressBar bar{"loadingBar"};
    Label text{"loadingtxt2"};
    bool destChecked = false;
    ProgressDisplay display{bar, text, [this] {
                                const bool v = destChecked;
                                destChecked = false;
                                return v;
                            }};
};

// One tick as the display must compute it: double-precision sum stored as float.
float step(float p, double inc) {
    return static_cast<float>(static_cast<double>(p) + inc);
}

TEST(ProgressDisplay, CheckAnsweringInTheFirstSecond) {
    Loader l;
    l.text.text = "";
    l.display.startLoader();
    EXPECT_EQ(l.bar.value(), 0.0);
    EXPECT_EQ(l.text.text, "Connecting");
    l.q->after(0.5, [&] { l.destChecked = true; });
    l.q->advance(1.0);
    EXPECT_EQ(l.text.text, "Loading photo");
    EXPECT_EQ(l.bar.value(), step(0.11f, 0.02));
    EXPECT_FLOAT_EQ(static_cast<float>(l.bar.value()), 0.13f);
    EXPECT_FALSE(l.destChecked);
}

TEST(ProgressDisplay, CheckGivingUpAfterTwentySeconds) {
    Loader l;
    l.display.startLoader();
    l.q->after(20.5, [&] { l.destChecked = true; });
    float expect = 0.0f;
    for (int i = 1; i <= 20; ++i) {
        l.q->advance(1.0);
        expect = step(expect, 0.001);
        ASSERT_EQ(l.bar.value(), expect) << "tick " << i;
        ASSERT_EQ(l.text.text, "Connecting") << "tick " << i;
    }
    EXPECT_NEAR(l.bar.value(), 0.02, 1e-6);

    // Then the jump, "Loading photo" in steps of 0.02, "Processing" in steps of 0.01.
    struct Tick {
        const char* text;
        double increment;
    };
    const Tick ticks[] = {{"Loading photo", 0.02}, {"Loading photo", 0.02}, {"Loading photo", 0.02},
                          {"Loading photo", 0.02}, {"Loading photo", 0.02}, {"Processing", 0.01},
                          {"Processing", 0.01}};
    expect = 0.11f;
    for (const Tick& t : ticks) {
        l.q->advance(1.0);
        expect = step(expect, t.increment);
        EXPECT_EQ(l.text.text, t.text);
        EXPECT_EQ(l.bar.value(), expect);
    }
}

TEST(ProgressDisplay, WholeRunEndsInFinalStepsResting) {
    Loader l;
    l.display.startLoader();
    l.destChecked = true;
    // Replay the rule independently and compare every tick.
    float p = 0.0f;
    bool checked = true;
    for (int i = 0; i < 2000; ++i) {
        l.q->advance(1.0);
        if (checked) {
            p = 0.11f;
            checked = false;
        }
        const double d = p;
        const double inc = d <= 0.1 ? 0.001 : d <= 0.2 ? 0.02 : d <= 0.9 ? 0.01 : 0.001;
        p = std::min(1.0f, step(p, inc));
        ASSERT_EQ(l.bar.value(), p) << "tick " << i;
    }
    EXPECT_EQ(l.bar.value(), 1.0);
    EXPECT_EQ(l.text.text, "Final steps");
}

TEST(ProgressDisplay, StartLoaderRestartsWithOneTimer) {
    Loader l;
    l.display.startLoader();
    l.q->advance(3.0);
    EXPECT_GT(l.bar.value(), 0.0);
    l.display.startLoader();  // dehaze restarts the display: back to zero, still one timer
    EXPECT_EQ(l.bar.value(), 0.0);
    EXPECT_EQ(l.text.text, "Connecting");
    l.q->advance(1.0);
    EXPECT_EQ(l.bar.value(), step(0.0f, 0.001));
    l.display.stopLoader();
    l.q->advance(5.0);
    EXPECT_EQ(l.bar.value(), 0.0);
    EXPECT_FALSE(l.display.running());
}

TEST(ProgressDisplay, EmptyTextUntilTheFirstTickAfterDehaze) {
    Loader l;
    l.display.startLoader();
    l.destChecked = true;  // the dispatch sets it, restarts the loader and clears the text
    l.display.startLoader();
    l.text.text = "";
    l.q->advance(0.9);
    EXPECT_EQ(l.text.text, "");
    l.q->advance(0.1);
    EXPECT_EQ(l.text.text, "Loading photo");
}

}  // namespace
}  // namespace lumora
