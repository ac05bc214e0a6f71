// A plain model of what the agent answers, written from its contract rather
// than from its code, for checking it from outside on any input: the rows a
// block's counts call for, and how each binding of a request comes back.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_support.h"

struct ModelRow {
  Ids name;
  BYTE type;     // ASN_INTEGER or ASN_OCTETSTRING
  LONG reading;  // the count or the reading it shows
  LONG divisor;  // for text: 1 or 100
};

// Whether the agent serves this object as a block: at least 402 bytes,
// whose size field says 402 and whose version is 1.
bool ModelAccepts(const std::vector<BYTE> &object);

// The rows for an accepted block, in identifier order: the three counts as
// published, and at most 32 of each reading.
std::vector<ModelRow> ModelRows(const std::vector<BYTE> &block);

// How one binding comes back from a GET or GET-NEXT over these rows.
struct ModelAnswer {
  AsnInteger32 status;  // noError or noSuchName
  Ids name;
  bool filled;  // whether the value is the row's; otherwise it is as it came
  BYTE type;
  LONG number;
  std::string text;
};
ModelAnswer ModelAnswerFor(const std::vector<ModelRow> &rows, const Ids &name, bool getNext);

// A value as text, for comparing what came back with what was expected.
std::string DescribeValue(const AsnAny &value);
std::string DescribeIds(const Ids &ids);

// The differences between a binding as the agent left it and the model's
// answer for it ("" when there are none). `before` is the binding's value
// as it was handed over, which an answer that fills nothing leaves alone.
std::string CompareBinding(const SnmpVarBind &binding, const ModelAnswer &expected,
                           const std::string &before);

// One request as it was handed to the agent and as it came back.
struct ModelExchange {
  UINT type = SNMP_PDU_GET;
  std::vector<Ids> names;
  std::vector<std::string> before;         // each binding's value as handed over (DescribeValue)
  const SnmpVarBindList *after = nullptr;  // the bindings as the agent left them
  BOOL result = FALSE;
  AsnInteger32 status = 0, index = 0;
  AsnInteger32 indexBefore = 0;  // the error index as handed over
  ULONGLONG start = 0, end = 0;  // the tick counts just before and after the call
  bool memoryMayRunOut = false;  // allocations were made to fail
};

// What the model makes of an exchange: the differences as text ("" for
// none), or unsure when it cannot tell.
struct ModelVerdict {
  std::string problems;
  bool unsure = false;
};

// The agent as the model follows it, request by request: what the monitor
// publishes, the snapshot the agent serves from, and when that was read.
struct AgentModel {
  bool published = false;
  std::vector<BYTE> block;  // the published object's bytes
  std::vector<BYTE> snapshot;
  bool valid = false;
  ULONGLONG readBefore = 0, readAfter = 0;  // tick counts around the read that took it
  // After an unsure verdict the snapshot the agent serves from is not known:
  // the one before, or one it read since, at readAfter at the latest.
  bool unknown = false;

  // The rows the agent serves from its snapshot (none before a first read).
  std::vector<ModelRow> Rows() const;

  // A load of the module starts with no snapshot.
  void Reload() {
    valid = false;
    unknown = false;
  }

  // Checks how one request came back and follows the agent's state. When
  // memory may run out, a resourceUnavailable answer is right as well. A
  // request too close to the snapshot's age limit to tell whether it read
  // the block anew, where that would matter, is not checked: the verdict is
  // unsure, and so is every GET-NEXT after it until the next certain read (a
  // GET, or a GET-NEXT when any snapshot the agent may hold is past its age).
  ModelVerdict Check(const ModelExchange &exchange);
};
