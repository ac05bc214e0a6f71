#include "tests/support/agent_model.h"

#include <stdint.h>

namespace {

// Little-endian, with no bounds check: ModelAccepts tests the size before it reads a field.
uint32_t Word(const std::vector<BYTE> &bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

uint32_t Dword(const std::vector<BYTE> &bytes, size_t offset) {
  // Each byte is widened to unsigned before its shift; as a plain int, a high byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
         (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

// Two decimals of reading / divisor, worked out in whole numbers: for the
// divisors 1 and 100 that is exactly what "%.2f" of the quotient prints.
std::string TwoDecimals(LONG reading, LONG divisor) {
  // Widened first, as a large reading times 100 does not fit 32 bits. With divisor 100, -125 stays
  // -125 and prints "-1.25"; with divisor 1, 980 becomes 98000 and prints "980.00".
  long long hundredths = static_cast<long long>(reading) * (100 / divisor);
  bool negative = hundredths < 0;
  unsigned long long magnitude =
      negative ? 0ULL - static_cast<unsigned long long>(hundredths) : hundredths;
  std::string fraction = std::to_string(magnitude % 100);
  if (fraction.size() < 2) fraction = "0" + fraction;
  // The sign is put on separately because the whole part can be zero: -5 hundredths gives 0 and
  // "05", hence "-0.05".
  return (negative ? "-" : "") + std::to_string(magnitude / 100) + "." + fraction;
}

}  // namespace

// A longer object passes too, but the size it states at offset 4 must be exact.
bool ModelAccepts(const std::vector<BYTE> &object) {
  return object.size() >= TestBlockSize && Dword(object, 4) == TestBlockSize &&
         Word(object, 0) == 1;
}

std::vector<ModelRow> ModelRows(const std::vector<BYTE> &block) {
  std::vector<ModelRow> rows;
  uint32_t counts[3] = {Word(block, 12), Word(block, 14), Word(block, 16)};
  for (UINT n = 1; n <= 3; ++n)
    rows.push_back({AgentIds({1, 1, n}), ASN_INTEGER, static_cast<LONG>(counts[n - 1]), 1});
  for (UINT group = 2; group <= 7; ++group) {
    UINT kind = (group - 2) % 3;  // temperatures, fans, voltages
    bool text = group >= 5;
    LONG divisor = text && kind != 1 ? 100 : 1;
    for (UINT n = 1; n <= counts[kind] && n <= 32; ++n) {
      LONG reading = static_cast<LONG>(Dword(block, 18 + 128 * kind + 4 * (n - 1)));
      rows.push_back({AgentIds({1, group, n}), text ? BYTE{ASN_OCTETSTRING} : BYTE{ASN_INTEGER},
                      reading, divisor});
    }
  }
  // Made group by group and row by row, they are in the order of
  // identifiers already (component by component, as unsigned numbers).
  return rows;
}

ModelAnswer ModelAnswerFor(const std::vector<ModelRow> &rows, const Ids &name, bool getNext) {
  // Starts as the failure answer, name kept and value untouched, so a lookup that finds nothing
  // just returns it.
  ModelAnswer answer{SNMP_ERRORSTATUS_NOSUCHNAME, name, false, ASN_NULL, 0, ""};
  auto fill = [&answer](const ModelRow &row) {
    answer.status = SNMP_ERRORSTATUS_NOERROR;
    answer.name = row.name;
    answer.filled = true;
    answer.type = row.type;
    if (row.type == ASN_INTEGER)
      answer.number = row.reading;
    else
      answer.text = TwoDecimals(row.reading, row.divisor);
  };
  if (!getNext) {
    for (const ModelRow &row : rows)
      if (row.name == name) fill(row);
    return answer;
  }
  // Relies on the rows being sorted: the first greater name is the successor, and the name asked
  // for need not exist. A prefix sorts before its extensions, so a bare group identifier leads to
  // that group's first row.
  for (const ModelRow &row : rows) {
    if (name < row.name) {
      fill(row);
      return answer;
    }
  }
  // Past the last row: the last row itself hands over to the next region,
  // its value left alone; anything beyond it has no answer.
  if (!rows.empty() && rows.back().name == name) {
    answer.status = SNMP_ERRORSTATUS_NOERROR;
    answer.name = {1, 3, 6, 1, 4, 1, TestEnterpriseNumber + 1};
  }
  return answer;
}

std::string DescribeIds(const Ids &ids) {
  std::string text;
  for (UINT id : ids) text += "." + std::to_string(id);
  return text.empty() ? "(empty)" : text;
}

// The text copies the contents, so a description made before the request can still be compared
// after the agent has released the value.
std::string DescribeValue(const AsnAny &value) {
  std::string text = "type " + std::to_string(value.asnType);
  switch (value.asnType) {
    case ASN_INTEGER:
      return text + " " + std::to_string(value.asnValue.number);
    case ASN_OCTETSTRING:
    case ASN_BITS:
    case ASN_SEQUENCE:
    case ASN_IPADDRESS:
    case ASN_OPAQUE: {
      const AsnOctetString &string = value.asnValue.string;
      text += " '";
      if (string.stream != nullptr)
        text.append(reinterpret_cast<const char *>(string.stream), string.length);
      return text + "' length " + std::to_string(string.length) +
             (string.dynamic ? " dynamic" : "");
    }
    case ASN_OBJECTIDENTIFIER:
      return text + " " +
             DescribeIds(Ids(value.asnValue.object.ids,
                             value.asnValue.object.ids + value.asnValue.object.idLength));
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
    case ASN_UNSIGNED32:
      return text + " " + std::to_string(value.asnValue.unsigned32);
    case ASN_COUNTER64:
      return text + " " + std::to_string(value.asnValue.counter64.QuadPart);
    default:
      return text;
  }
}

std::string CompareBinding(const SnmpVarBind &binding, const ModelAnswer &expected,
                           const std::string &before) {
  std::string problems;
  Ids name(binding.name.ids, binding.name.ids + binding.name.idLength);
  if (name != expected.name)
    problems += "name " + DescribeIds(name) + ", expected " + DescribeIds(expected.name) + "; ";
  std::string value = DescribeValue(binding.value);
  if (!expected.filled) {
    if (value != before) problems += "value " + value + " changed from " + before + "; ";
    return problems;
  }
  // Must be spelled exactly as DescribeValue does it. A text row of -125 hundredths is wanted as
  // "type 4 '-1.25' length 5 dynamic".
  std::string wanted = "type " + std::to_string(expected.type) + " ";
  if (expected.type == ASN_INTEGER)
    wanted += std::to_string(expected.number);
  else
    wanted += "'" + expected.text + "' length " + std::to_string(expected.text.size()) + " dynamic";
  if (value != wanted) problems += "value " + value + ", expected " + wanted + "; ";
  // The zero lies just past the counted length, where the comparison above does not look.
  if (binding.value.asnType == ASN_OCTETSTRING && binding.value.asnValue.string.stream != nullptr &&
      binding.value.asnValue.string.stream[binding.value.asnValue.string.length] != '\0')
    problems += "text without its terminating zero; ";
  return problems;
}

std::vector<ModelRow> AgentModel::Rows() const {
  return valid ? ModelRows(snapshot) : std::vector<ModelRow>{};
}

ModelVerdict AgentModel::Check(const ModelExchange &exchange) {
  const ULONGLONG ageLimit = 1000;  // milliseconds a walk may be served from a snapshot
  const UINT type = exchange.type;
  const std::vector<Ids> &names = exchange.names;
  const ULONGLONG start = exchange.start, end = exchange.end;
  bool getNext = type == SNMP_PDU_GETNEXT;
  bool answers = type == SNMP_PDU_GET || getNext;
  bool reads = type == SNMP_PDU_GET || (getNext && !valid && !unknown);
  bool blockServed = published && ModelAccepts(block);
  if (getNext && (valid || unknown)) {
    // The agent took its snapshot between readBefore and readAfter, and
    // looks at the clock between start and end (a request that began before
    // the latest the snapshot may have been taken finds it no age at all).
    ULONGLONG youngest = start > readAfter ? start - readAfter : 0;
    ULONGLONG oldest = end > readBefore ? end - readBefore : 0;
    bool sameAnswer = valid && blockServed &&
                      std::vector<BYTE>(block.begin(), block.begin() + TestBlockSize) == snapshot;
    if (youngest >= ageLimit) {
      reads = true;
    } else if (unknown || oldest >= ageLimit) {
      // It may have read anew just now: a snapshot under its age limit
      // still, whose bytes the model may not know.
      readAfter = end;
      if (unknown || !sameAnswer) {
        valid = false;
        unknown = true;
        return {"", true};
      }
    }
  }
  if (reads) unknown = false;

  AsnInteger32 expectedStatus = SNMP_ERRORSTATUS_NOERROR, expectedIndex = 0;
  std::vector<ModelAnswer> expected;
  if (!answers) {
    expectedStatus = SNMP_ERRORSTATUS_READONLY;
    expectedIndex = exchange.indexBefore;
  } else if (reads && !blockServed) {
    expectedStatus = SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE;
    expectedIndex = exchange.indexBefore;
    valid = false;
  } else {
    if (reads) {
      snapshot.assign(block.begin(), block.begin() + TestBlockSize);
      valid = true;
      readBefore = start;
      readAfter = end;
    }
    std::vector<ModelRow> rows = ModelRows(snapshot);
    for (size_t i = 0; i < names.size(); ++i) {
      expected.push_back(ModelAnswerFor(rows, names[i], getNext));
      if (expected.back().status != SNMP_ERRORSTATUS_NOERROR &&
          expectedStatus == SNMP_ERRORSTATUS_NOERROR) {
        expectedStatus = expected.back().status;
        expectedIndex = static_cast<AsnInteger32>(i + 1);
      }
    }
  }

  // Memory that ran out fails the request (a binding may fail with
  // resourceUnavailable after an earlier one failed otherwise); every binding
  // still holds a name and a value the host can release, which the caller's
  // release of them checks.
  if (exchange.memoryMayRunOut && answers && exchange.result == FALSE) return {};

  std::string problems;
  if (exchange.status != expectedStatus || exchange.index != expectedIndex)
    problems += "status " + std::to_string(exchange.status) + " index " +
                std::to_string(exchange.index) + ", expected " + std::to_string(expectedStatus) +
                " index " + std::to_string(expectedIndex) + "; ";
  if ((exchange.result != FALSE) != (expectedStatus == SNMP_ERRORSTATUS_NOERROR))
    problems += "result " + std::to_string(exchange.result) + "; ";
  const SnmpVarBindList &after = *exchange.after;
  for (size_t i = 0; i < names.size() && i < after.len; ++i) {
    // A refused request leaves every binding as it came.
    ModelAnswer untouched{expectedStatus, names[i], false, ASN_NULL, 0, ""};
    std::string differs = CompareBinding(after.list[i], expected.empty() ? untouched : expected[i],
                                         exchange.before[i]);
    if (!differs.empty()) problems += "binding " + std::to_string(i + 1) + ": " + differs;
  }
  return {problems, false};
}
