/*
 * Builds the timed cases and their report. MakeCases wraps each request in a closure that performs
 * it once and tells whether the answer was right; Prepare first puts up a block of the size the
 * case was made for, since the closures never publish one themselves. SetUpBench does the loading,
 * publishing and building in the order they depend on each other, RunOnce checks the cases without
 * timing, and PrintRatios sets the measured times against the first case.
 */
#include "bench/bench_cases.h"

#include <stdio.h>
#include <string.h>

#include <memory>

#include "sensors/sensor_snapshot.h"
#include "tests/support/agent_model.h"

namespace {

// What the floor copies out lands here, so that the copy is used.
volatile BYTE floorSink;

// Opens and maps the block afresh on each call, so the floor includes the cost of the system calls
// and not just of the copy.
bool BareRead() {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, SensorMappingName);
  if (mapping == nullptr) return false;
  const BYTE *view =
      static_cast<const BYTE *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, SensorBlockSize));
  if (view == nullptr) {
    // The case runs a great many times, so a failed call must give its handle back too.
    CloseHandle(mapping);
    return false;
  }
  BYTE copy[SensorBlockSize];
  memcpy(copy, view, sizeof copy);
  BYTE sum = 0;
  for (BYTE byte : copy) sum = static_cast<BYTE>(sum + byte);
  floorSink = sum;
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return true;
}

// A request whose binding list lives as long as the case: a GET asks the
// same names every time (the agent releases the values it filled before),
// a GET-NEXT has its names put back first, as a host would ask them anew.
struct Request {
  // Borrowed: the module has to outlive every case made for it.
  Module *module;
  UINT type;
  std::vector<Ids> names;
  std::unique_ptr<BindingList> bindings;
  // The error status that counts as the right answer. Run compares nothing else, so returned
  // values go unchecked here.
  AsnInteger32 expected;

  bool Run() {
    if (type == SNMP_PDU_GETNEXT) {
      // A GET-NEXT overwrites the binding's name with the one it found. Without this reset the
      // second run would ask from the next row and the case would drift through the table.
      for (size_t i = 0; i < names.size(); ++i) {
        SnmpUtilOidFree(&(*bindings)[i].name);
        // Only a view of the stored components; SnmpUtilOidCpy makes the binding a copy of its
        // own, which the next round frees.
        AsnObjectIdentifier name = {static_cast<UINT>(names[i].size()), names[i].data()};
        SnmpUtilOidCpy(&(*bindings)[i].name, &name);
      }
    }
    // No case expects -1, so a query that never sets the status counts as wrong.
    AsnInteger32 status = -1, index = 0;
    module->query(type, 0, bindings->get(), nullptr, &status, &index);
    return status == expected;
  }
};

std::function<bool()> Asking(Module *module, UINT type, const std::vector<Ids> &names,
                             AsnInteger32 expected = SNMP_ERRORSTATUS_NOERROR) {
  // A std::function must be copyable and Request, holding a unique_ptr, is not. Copies of the
  // closure therefore share one request and its binding list.
  auto request = std::make_shared<Request>(
      Request{module, type, names, std::make_unique<BindingList>(names), expected});
  return [request] { return request->Run(); };
}

// A whole walk, as a manager makes it: GET-NEXT after GET-NEXT on one
// binding, from the region to the hand-off past the last row.
std::function<bool()> Walking(Module *module, size_t rows) {
  // Both live as long as the closure, so repeated walks reuse one binding; its name is set back to
  // the region before each walk.
  auto bindings = std::make_shared<BindingList>(std::vector<Ids>{AgentIds({})});
  auto start = std::make_shared<Ids>(AgentIds({}));
  return [module, bindings, start, rows] {
    SnmpVarBind &binding = (*bindings)[0];
    SnmpUtilOidFree(&binding.name);
    AsnObjectIdentifier region = {static_cast<UINT>(start->size()), start->data()};
    SnmpUtilOidCpy(&binding.name, &region);
    size_t steps = 0;
    // The break leaves before the increment, so the answer outside the region is not counted. With
    // 9 rows, nine answers bring steps to 9 and the tenth GET-NEXT ends the loop.
    for (;; ++steps) {
      AsnInteger32 status = -1, index = 0;
      module->query(SNMP_PDU_GETNEXT, 0, bindings->get(), nullptr, &status, &index);
      if (status != SNMP_ERRORSTATUS_NOERROR) return false;
      if (binding.name.ids[6] != TestEnterpriseNumber) break;  // handed on
    }
    return steps == rows;
  };
}

}  // namespace

// The values differ from reading to reading within a kind: the third ones (i = 2) are 4074, 922
// and -442. With 32 readings the voltages run from below zero to above it.
std::vector<BYTE> BlockWith(int perGroup) {
  Readings readings;
  for (int i = 0; i < perGroup; ++i) {
    readings[SensorKind::Temperature].push_back(4000 + 37 * i);
    readings[SensorKind::Fan].push_back(900 + 11 * i);
    readings[SensorKind::Voltage].push_back(-500 + 29 * i);
  }
  return MakeBlock(readings);
}

std::vector<BenchCase> MakeCases(Module *module) {
  // The floor must stay first, because PrintRatios divides by the first time. Its perGroup of 0
  // lets it run on whatever block is up.
  std::vector<BenchCase> cases = {{"floor: one bare read of the block", 0, BareRead}};
  for (int perGroup : {1, 8, 32}) {
    // The names come from the model's rows for the same block Prepare will publish, not from
    // asking the module.
    std::vector<ModelRow> rows = ModelRows(BlockWith(perGroup));
    std::string table = std::to_string(rows.size()) + " rows: ";
    size_t middle = rows.size() / 2;
    // Spreads the names evenly over the table. For 10 names, 195 rows give rows 0, 19, 39 and so
    // on, while 9 rows give 0, 0, 1, 2 up to 8: a small table repeats names to reach the count.
    auto spread = [&rows](size_t count) {
      std::vector<Ids> names;
      for (size_t i = 0; i < count; ++i) names.push_back(rows[(i * rows.size()) / count].name);
      return names;
    };
    std::vector<BenchCase> set = {
        {table + "GET of the first row", perGroup, Asking(module, SNMP_PDU_GET, {rows[0].name})},
        {table + "GET of the middle row", perGroup,
         Asking(module, SNMP_PDU_GET, {rows[middle].name})},
        {table + "GET of the last row", perGroup, Asking(module, SNMP_PDU_GET, {rows.back().name})},
        {table + "GET of 10 bindings", perGroup, Asking(module, SNMP_PDU_GET, spread(10))},
        {table + "GET of 50 bindings", perGroup, Asking(module, SNMP_PDU_GET, spread(50))},
        {table + "GET of a name without a row", perGroup,
         Asking(module, SNMP_PDU_GET, {AgentIds({1, 8})}, SNMP_ERRORSTATUS_NOSUCHNAME)},
        {table + "GET-NEXT at the start", perGroup,
         Asking(module, SNMP_PDU_GETNEXT, {AgentIds({})})},
        {table + "GET-NEXT in the middle", perGroup,
         Asking(module, SNMP_PDU_GETNEXT, {rows[middle].name})},
        {table + "GET-NEXT at the end", perGroup,
         Asking(module, SNMP_PDU_GETNEXT, {rows.back().name})},
        {table + "walk (" + std::to_string(rows.size() + 1) + " GET-NEXTs)", perGroup,
         Walking(module, rows.size())},
    };
    cases.insert(cases.end(), set.begin(), set.end());
  }
  return cases;
}

void Prepare(const BenchCase &benchCase, PublishedBlock *block, Module *module) {
  // Remembers the last size across calls, so that going on with the same size costs nothing. It
  // starts at -1, which no case has, so the first sized case publishes its block. One variable
  // serves the whole process, which fits a single block and module only.
  static int published = -1;
  if (benchCase.perGroup == 0 || benchCase.perGroup == published) return;
  block->Write(BlockWith(benchCase.perGroup));
  published = benchCase.perGroup;
  // A GET reads the block and lays out the rows for its counts.
  module->Request(SNMP_PDU_GET, {AgentIds({1, 1, 1})});
}

// The cases keep a pointer to rig->module, so the rig must stay where it is for as long as they
// are used.
bool SetUpBench(BenchRig *rig) {
  if (!rig->module.Load()) {
    fprintf(stderr, "cannot load %s\n", ModuleFile);
    return false;
  }
  rig->module.Init();
  // Some block has to be up before the first case, as the floor fails without a mapping and
  // Prepare does nothing for it.
  rig->block = std::make_unique<PublishedBlock>(SensorMappingName, BlockWith(32));
  rig->cases = MakeCases(&rig->module);
  return true;
}

bool RunOnce(const std::vector<BenchCase> &cases, PublishedBlock *block, Module *module) {
  bool all = true;
  for (const BenchCase &benchCase : cases) {
    Prepare(benchCase, block, module);
    bool right = benchCase.run();
    printf("%s: %s\n", benchCase.name.c_str(), right ? "answered" : "WRONG ANSWER");
    // The case has already run by now, so one wrong answer does not keep the later ones from being
    // tried.
    all = all && right;
  }
  return all;
}

// Both lists run in parallel, entry i of one belonging to entry i of the other. A floor of 2000 ns
// and a case of 3000 ns print as 1.00 and 1.50.
void PrintRatios(const std::vector<BenchCase> &cases, const std::vector<double> &nanoseconds,
                 const char *how) {
  printf("%s\n", how);
  printf("%-48s %12s %10s\n", "case", "ns each", "x floor");
  for (size_t i = 0; i < cases.size(); ++i)
    if (nanoseconds[i] > 0)  // not left out by a filter
      printf("%-48s %12.0f %10.2f\n", cases[i].name.c_str(), nanoseconds[i],
             nanoseconds[i] / nanoseconds[0]);
}
