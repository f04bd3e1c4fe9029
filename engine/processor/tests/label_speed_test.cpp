// The engine labels the clip's markers by its frames' own time stamps: a
// turn no head makes between two frames is not published, the same turn
// over a longer time is.
#include "engine_fixture.h"

using namespace engine_test;
using simcam::scene::HeadPose;

namespace {

class LabelSpeedTest : public EngineTest {};

TEST_F(LabelSpeedTest, ATurnFasterThanAHeadIsNotPublished)
{
    for (const double gap : {0.01, 0.3}) {
        engine = MakeEngine();
        // 100 frames a second at yaw 10; the first is the centre.
        for (int f = 0; f < 20; ++f) Pass(HeadPose{.yaw = 10}, f * 0.01);
        ASSERT_EQ(engine->GetTrackingState(), CCameraDataProcessor::kTracked) << gap;
        const CPoseAxes before = engine->RawAxes();
        const std::uint32_t published = engine->GetPublishCount();
        // 40 degrees further: 4000 degrees a second, or 130.
        Pass(HeadPose{.yaw = 50}, 0.19 + gap);
        if (gap < 0.1) {
            EXPECT_EQ(engine->GetPublishCount(), published);
            EXPECT_EQ(engine->RawAxes(), before);
        } else {
            EXPECT_GT(engine->GetPublishCount(), published);
            EXPECT_NEAR(engine->RawAxes()[kPoseYaw], -40.0 * 4095.75 / 45, 0.5 * 4095.75 / 45);
        }
    }
}

TEST_F(LabelSpeedTest, WithTheSortingAloneEachFrameIsLabelledOnItsOwn)
{
    // The label tracker refuses a turn no head makes between two frames; the
    // clip model's sorting, chosen instead, labels every frame by itself and
    // so takes it. Chosen back, the tracker refuses it again.
    using Labelling = CThreePointPose::Labelling;
    EXPECT_EQ(engine->GetLabelling(), Labelling::Tracked);
    for (const Labelling labelling : {Labelling::Specified, Labelling::Tracked}) {
        SCOPED_TRACE(labelling == Labelling::Specified ? "sorting alone" : "label tracker");
        engine = MakeEngine();
        engine->SetLabelling(labelling);
        EXPECT_EQ(engine->GetLabelling(), labelling);
        for (int f = 0; f < 20; ++f) Pass(HeadPose{.yaw = 10}, f * 0.01);
        ASSERT_EQ(engine->GetTrackingState(), CCameraDataProcessor::kTracked);
        const std::uint32_t published = engine->GetPublishCount();
        Pass(HeadPose{.yaw = 50}, 0.20);
        if (labelling == Labelling::Specified) {
            EXPECT_GT(engine->GetPublishCount(), published);
            EXPECT_NEAR(engine->RawAxes()[kPoseYaw], -40.0 * 4095.75 / 45, 0.5 * 4095.75 / 45);
        } else {
            EXPECT_EQ(engine->GetPublishCount(), published);
        }
    }
    // Changed while running: taken before the next frame.
    engine = MakeEngine();
    for (int f = 0; f < 20; ++f) Pass(HeadPose{.yaw = 10}, f * 0.01);
    engine->SetLabelling(Labelling::Specified);
    for (int f = 20; f < 30; ++f) Pass(HeadPose{.yaw = 10}, f * 0.01);
    const std::uint32_t published = engine->GetPublishCount();
    Pass(HeadPose{.yaw = 50}, 0.30);
    EXPECT_GT(engine->GetPublishCount(), published);
}

} // namespace
