// The module's cost per request, measured with Google Benchmark: the module
// is loaded as a host loads it, and every case is reported as a ratio to the
// floor, one bare read of the block, taken in the same run (medians of
// repetitions that run interleaved in random order).
//   agent_benchmark [--smoke] [Google Benchmark's options]
// --smoke runs each case once and checks its answer, timing nothing.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <map>

#include "bench/bench_cases.h"
#include "sensors/sensor_snapshot.h"

namespace {

// Keeps the median of each case's repetitions.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;  // nanoseconds per iteration
};

}  // namespace

int main(int argc, char **argv) {
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  BenchRig rig;
  if (!SetUpBench(&rig)) return 1;
  if (smoke) return RunOnce(rig.cases, rig.block.get(), &rig.module) ? 0 : 1;
  const std::vector<BenchCase> &cases = rig.cases;
  PublishedBlock &block = *rig.block;
  Module &module = rig.module;

  for (const BenchCase &benchCase : cases) {
    benchmark::RegisterBenchmark(benchCase.name.c_str(),
                                 [&benchCase, &block, &module](benchmark::State &state) {
                                   Prepare(benchCase, &block, &module);
                                   for (auto _ : state)
                                     if (!benchCase.run()) state.SkipWithError("wrong answer");
                                 })
        ->Repetitions(9)
        ->ReportAggregatesOnly(true);
  }
  std::vector<char *> arguments(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::vector<double> medians;
  for (const BenchCase &benchCase : cases) medians.push_back(reporter.medians[benchCase.name]);
  printf("\n");
  PrintRatios(cases, medians, "In process, Google Benchmark, median of 9 interleaved repetitions:");
  return 0;
}
