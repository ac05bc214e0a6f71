// The cases the benchmarks time, each a host's request to the loaded module
// (or the floor: one bare read of the block, as the agent makes it), and the
// table of ratios they are reported in.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/lifecycle/module_host.h"
#include "tests/support/test_support.h"

struct BenchCase {
  std::string name;
  int perGroup;  // readings of each kind the published block has (0: any)
  // One request; false when the answer was not the right one.
  std::function<bool()> run;
};

// The cases for tables of 9, 51 and 195 rows (1, 8 and 32 readings of each
// kind), the floor first.
std::vector<BenchCase> MakeCases(Module *module);

// Publishes the block a case needs and has the module lay out its table.
void Prepare(const BenchCase &benchCase, PublishedBlock *block, Module *module);

// What both benchmark programs start from: the module loaded and started as
// a host does it, the block published, the cases made.
struct BenchRig {
  Module module;
  std::unique_ptr<PublishedBlock> block;
  std::vector<BenchCase> cases;
};

// False, with the reason on stderr, when the module cannot be loaded.
bool SetUpBench(BenchRig *rig);

// Runs each case once, as the test suite's smoke test, timing nothing; says
// which answered and which went wrong, and whether all answered.
bool RunOnce(const std::vector<BenchCase> &cases, PublishedBlock *block, Module *module);

// The block of `perGroup` readings of each kind.
std::vector<BYTE> BlockWith(int perGroup);

// Prints the cases' times (nanoseconds per request) and their ratios to the
// floor's, which is the first case.
void PrintRatios(const std::vector<BenchCase> &cases, const std::vector<double> &nanoseconds,
                 const char *how);
