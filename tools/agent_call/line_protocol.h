// The lines that dralvo_host.so (in snmpd) and dralvo-service-host.exe
// (under Wine) speak over the service host's channel, one line per item,
// each ended by a line feed; names are written as ".1.3.6...", the empty
// name as nothing.
//   host, once:  agent REGION DLL          one line for each agent started
//                ready
//   caller:      query NUMBER AGENT get|getnext|settest COUNT, then COUNT
//                names; AGENT is the agent's place among the agent lines
//                (from 0), the agent whose region snmpd chose
//   host:        answer NUMBER STATUS INDEX COUNT, then COUNT lines of
//                NAME none, or NAME TYPE VALUE: integer N, text HEX (- when
//                empty), object NAME, ipaddress HEX (four bytes), counter32 N,
//                gauge32 N, timeticks N, opaque HEX, counter64 N
// The caller numbers its queries and the answer repeats the number, so that
// an answer can only ever be taken for the query it answers.
#pragma once

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tools/agent_call/agent_binding.h"

// No request to an agent holds more bindings than this.
constexpr size_t ProtocolMaxBindings = 10000;
constexpr char ProtocolReady[] = "ready";
// Longer than any line of the protocol can be: a peer that sends more
// without a line end is not speaking it.
constexpr size_t ProtocolLongestLine = 1 << 20;

struct QueryHead {
  uint64_t number = 0;
  size_t agent = 0;
  AgentRequest request = AgentRequest::Get;
  size_t count = 0;
};

struct AnswerHead {
  uint64_t number = 0;
  int32_t status = 0;
  int32_t index = 0;
  size_t count = 0;
};

namespace line_protocol_detail {

// The words of a line, split at single spaces; `limit` words at most, the
// last one taking the rest of the line.
inline std::vector<std::string> Words(const std::string &line, size_t limit) {
  std::vector<std::string> words;
  size_t at = 0;
  while (words.size() + 1 < limit) {
    size_t space = line.find(' ', at);
    if (space == std::string::npos) break;
    words.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  words.push_back(line.substr(at));
  return words;
}

// A whole decimal number between `low` and `high`, nothing else.
inline bool Number(const std::string &text, long long low, long long high, long long *value) {
  if (text.empty() || text.size() > 20 || (text[0] != '-' && (text[0] < '0' || text[0] > '9')))
    return false;
  errno = 0;
  char *end = nullptr;
  long long parsed = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size() || parsed < low || parsed > high)
    return false;
  *value = parsed;
  return true;
}

inline bool Unsigned(const std::string &text, unsigned long long high, unsigned long long *value) {
  if (text.empty() || text.size() > 20 || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char *end = nullptr;
  unsigned long long parsed = strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size() || parsed > high) return false;
  *value = parsed;
  return true;
}

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace line_protocol_detail

// Takes the first whole line out of `pending` (what was read from the peer
// and not yet taken), without its line end; false while there is none.
inline bool TakeProtocolLine(std::string *pending, std::string *line) {
  size_t end = pending->find('\n');
  if (end == std::string::npos) return false;
  *line = pending->substr(0, end);
  if (!line->empty() && line->back() == '\r') line->pop_back();
  pending->erase(0, end + 1);
  return true;
}

inline std::string DottedName(const uint32_t *ids, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) text += "." + std::to_string(ids[i]);
  return text;
}

inline std::string DottedName(const AgentName &name) {
  return DottedName(name.data(), name.size());
}

inline bool ParseDottedName(const std::string &text, AgentName *name) {
  name->clear();
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '.') return false;
    size_t end = text.find('.', at + 1);
    if (end == std::string::npos) end = text.size();
    unsigned long long id = 0;
    if (!line_protocol_detail::Unsigned(text.substr(at + 1, end - at - 1), 0xFFFFFFFFull, &id))
      return false;
    name->push_back(static_cast<uint32_t>(id));
    at = end;
  }
  return true;
}

inline const char *RequestWord(AgentRequest request) {
  switch (request) {
    case AgentRequest::Get:
      return "get";
    case AgentRequest::GetNext:
      return "getnext";
    case AgentRequest::SetTest:
      return "settest";
  }
  return "settest";
}

inline bool ParseRequestWord(const std::string &word, AgentRequest *request) {
  for (AgentRequest each : {AgentRequest::Get, AgentRequest::GetNext, AgentRequest::SetTest}) {
    if (word == RequestWord(each)) {
      *request = each;
      return true;
    }
  }
  return false;
}

inline std::string HexText(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char each : bytes) {
    text += digits[each >> 4];
    text += digits[each & 15];
  }
  return text.empty() ? "-" : text;
}

inline bool ParseHexText(const std::string &text, std::string *bytes) {
  bytes->clear();
  if (text == "-") return true;
  if (text.empty() || text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = line_protocol_detail::HexDigit(text[i]);
    int low = line_protocol_detail::HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    *bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

inline std::string AgentLine(const AgentName &region, const std::string &dll) {
  return "agent " + DottedName(region) + " " + dll + "\n";
}

inline bool ParseAgentLine(const std::string &line, AgentName *region, std::string *dll) {
  std::vector<std::string> words = line_protocol_detail::Words(line, 3);
  if (words.size() != 3 || words[0] != "agent") return false;
  *dll = words[2];
  return ParseDottedName(words[1], region) && !region->empty();
}

// The query's head and its names, as the caller sends them.
inline std::string QueryLines(uint64_t number, size_t agent, AgentRequest request,
                              const std::vector<AgentBinding> &bindings) {
  std::string text = "query " + std::to_string(number) + " " + std::to_string(agent) + " " +
                     RequestWord(request) + " " + std::to_string(bindings.size()) + "\n";
  for (const AgentBinding &binding : bindings) text += DottedName(binding.name) + "\n";
  return text;
}

inline bool ParseQueryHead(const std::string &line, QueryHead *head) {
  std::vector<std::string> words = line_protocol_detail::Words(line, 6);
  unsigned long long number = 0, agent = 0, count = 0;
  if (words.size() != 5 || words[0] != "query" ||
      !line_protocol_detail::Unsigned(words[1], UINT64_MAX, &number) ||
      !line_protocol_detail::Unsigned(words[2], SIZE_MAX, &agent) ||
      !ParseRequestWord(words[3], &head->request) ||
      !line_protocol_detail::Unsigned(words[4], ProtocolMaxBindings, &count))
    return false;
  head->number = number;
  head->agent = static_cast<size_t>(agent);
  head->count = static_cast<size_t>(count);
  return true;
}

inline std::string AnswerHeadLine(const AnswerHead &head) {
  return "answer " + std::to_string(head.number) + " " + std::to_string(head.status) + " " +
         std::to_string(head.index) + " " + std::to_string(head.count) + "\n";
}

inline bool ParseAnswerHead(const std::string &line, AnswerHead *head) {
  std::vector<std::string> words = line_protocol_detail::Words(line, 6);
  unsigned long long number = 0, count = 0;
  long long status = 0, index = 0;
  if (words.size() != 5 || words[0] != "answer" ||
      !line_protocol_detail::Unsigned(words[1], UINT64_MAX, &number) ||
      !line_protocol_detail::Number(words[2], INT32_MIN, INT32_MAX, &status) ||
      !line_protocol_detail::Number(words[3], INT32_MIN, INT32_MAX, &index) ||
      !line_protocol_detail::Unsigned(words[4], ProtocolMaxBindings, &count))
    return false;
  head->number = number;
  head->status = static_cast<int32_t>(status);
  head->index = static_cast<int32_t>(index);
  head->count = static_cast<size_t>(count);
  return true;
}

namespace line_protocol_detail {

// How each type of value is written: its word, and whether its value is a
// number (with the largest it may be) or bytes in hex.
struct ValueForm {
  AgentBinding::Type type;
  const char *word;
  enum { Signed, Unsigned, Bytes, Name } form;
  unsigned long long high;
};

constexpr ValueForm ValueForms[] = {
    {AgentBinding::Type::Integer, "integer", ValueForm::Signed, 0},
    {AgentBinding::Type::Text, "text", ValueForm::Bytes, 0},
    {AgentBinding::Type::Object, "object", ValueForm::Name, 0},
    {AgentBinding::Type::IpAddress, "ipaddress", ValueForm::Bytes, 4},
    {AgentBinding::Type::Counter32, "counter32", ValueForm::Unsigned, UINT32_MAX},
    {AgentBinding::Type::Gauge32, "gauge32", ValueForm::Unsigned, UINT32_MAX},
    {AgentBinding::Type::TimeTicks, "timeticks", ValueForm::Unsigned, UINT32_MAX},
    {AgentBinding::Type::Opaque, "opaque", ValueForm::Bytes, 0},
    {AgentBinding::Type::Counter64, "counter64", ValueForm::Unsigned, UINT64_MAX},
};

}  // namespace line_protocol_detail

inline std::string BindingLine(const AgentBinding &binding) {
  using line_protocol_detail::ValueForm;
  std::string line = DottedName(binding.name);
  for (const ValueForm &each : line_protocol_detail::ValueForms) {
    if (each.type != binding.type) continue;
    line += std::string(" ") + each.word + " ";
    switch (each.form) {
      case ValueForm::Signed:
        return line + std::to_string(binding.number) + "\n";
      case ValueForm::Unsigned:
        return line + std::to_string(binding.count) + "\n";
      case ValueForm::Bytes:
        return line + HexText(binding.text) + "\n";
      case ValueForm::Name:
        return line + DottedName(binding.object) + "\n";
    }
  }
  return line + " none\n";
}

inline bool ParseBindingLine(const std::string &line, AgentBinding *binding) {
  using line_protocol_detail::ValueForm;
  std::vector<std::string> words = line_protocol_detail::Words(line, 4);
  *binding = AgentBinding();
  if (words.size() < 2 || !ParseDottedName(words[0], &binding->name)) return false;
  if (words.size() == 2) return words[1] == "none";
  if (words.size() != 3) return false;
  for (const ValueForm &each : line_protocol_detail::ValueForms) {
    if (words[1] != each.word) continue;
    binding->type = each.type;
    long long number = 0;
    switch (each.form) {
      case ValueForm::Signed:
        if (!line_protocol_detail::Number(words[2], INT32_MIN, INT32_MAX, &number)) return false;
        binding->number = static_cast<int32_t>(number);
        return true;
      case ValueForm::Unsigned: {
        unsigned long long count = 0;
        if (!line_protocol_detail::Unsigned(words[2], each.high, &count)) return false;
        binding->count = count;
        return true;
      }
      case ValueForm::Bytes:
        return ParseHexText(words[2], &binding->text) &&
               (each.high == 0 || binding->text.size() == each.high);
      case ValueForm::Name:
        return ParseDottedName(words[2], &binding->object);
    }
  }
  return false;
}
