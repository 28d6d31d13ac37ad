// What the host pays on every effect change: build the engine command, parse ["rilk", NAME] and
// read the chosen effect's record.
#include <benchmark/benchmark.h>

#include "cli/cli.hpp"

namespace {

void BM_BuildCommand(benchmark::State& state) {
    for (auto _ : state) {
        rilk::Command command = rilk::Cli::command();
        benchmark::DoNotOptimize(command);
    }
}
BENCHMARK(BM_BuildCommand);

// Falls back to the command name alone while no effect is on offer.
std::vector<std::string> argv_for_first_effect() {
    std::vector<std::string> argv{"rilk"};
    const auto names = rilk::effect_names();
    if (!names.empty()) argv.push_back(names.front());
    return argv;
}

void BM_BuildParseAndRead(benchmark::State& state) {
    const std::vector<std::string> argv = argv_for_first_effect();
    state.SetLabel(argv.back());
    for (auto _ : state) {
        const rilk::Command command = rilk::Cli::command();
        rilk::ParseOutcome parsed = rilk::parse_args(command, std::span<const std::string>(argv));
        auto* matches = std::get_if<rilk::ArgMatches>(&parsed);
        if (!matches) {
            state.SkipWithError("parse failed");
            break;
        }
        auto cli = rilk::Cli::from_matches(*matches);
        benchmark::DoNotOptimize(cli);
    }
}
BENCHMARK(BM_BuildParseAndRead);

void BM_ParseOnly(benchmark::State& state) {
    const std::vector<std::string> argv = argv_for_first_effect();
    const rilk::Command command = rilk::Cli::command();
    state.SetLabel(argv.back());
    for (auto _ : state) {
        rilk::ParseOutcome parsed = rilk::parse_args(command, std::span<const std::string>(argv));
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ParseOnly);

}  // namespace
