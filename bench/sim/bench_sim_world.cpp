// The cost of one physics step, and of one video frame: rendering the arena
// and encoding the picture with FFV1.
#include <benchmark/benchmark.h>

#include "sim/world/renderer.h"
#include "sim/game/video_sender.h"
#include "sim/world/world.h"

namespace {

void BM_PhysicsStep(benchmark::State& state) {
    World world;
    const std::uint8_t drives[wire::kBotCount] = {0x09, 0x08, 0x48, 0x49, 0x12, 0x89, 0x0A, 0x51};
    for (std::size_t bot = 0; bot < wire::kBotCount; ++bot) world.setDriveByte(bot, drives[bot]);
    for (auto _ : state) {
        world.step();
        benchmark::DoNotOptimize(world.bot(0).position);
    }
}
BENCHMARK(BM_PhysicsStep)->Unit(benchmark::kMicrosecond);

void BM_RenderFrame(benchmark::State& state) {
    World world;
    Renderer renderer(world.floor(), video::kWidth, video::kHeight);
    for (auto _ : state) benchmark::DoNotOptimize(renderer.render(world).bgr0.data());
}
BENCHMARK(BM_RenderFrame)->Unit(benchmark::kMicrosecond);

// What the server does for each video frame: render, then encode.
void BM_RenderAndEncodeFrame(benchmark::State& state) {
    World world;
    Renderer renderer(world.floor(), video::kWidth, video::kHeight);
    Ffv1Encoder encoder(video::kWidth, video::kHeight);
    std::size_t bytes = 0;
    for (auto _ : state) {
        world.setDriveByte(0, 0x09);
        world.step();
        const Picture& picture = renderer.render(world);
        bytes = encoder.encode(picture.bgr0.data(), picture.stride()).size();
    }
    state.counters["frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderAndEncodeFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
