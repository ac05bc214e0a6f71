/*
 * Builds what the tests hand to the agent and reads back what it leaves. MakeBlock lays readings
 * out as bytes, which PublishedBlock exposes under a mapping name; Binding and BindingList hold
 * request names in SnmpUtil memory, so that SnmpUtil's own functions can free whatever they hold
 * at the end. The file helpers give each test its own scratch path and split the log into lines.
 */
#include "tests/support/test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

std::vector<BYTE> MakeBlock(const Readings &readings) {
  std::vector<BYTE> block(TestBlockSize, 0);
  SetWord(&block, 0, 1);
  SetWord(&block, 2, 0xBEEF);  // not read by the agent
  SetDword(&block, 4, TestBlockSize);
  SetDword(&block, 8, 0xDEADBEEF);
  for (size_t g = 0; g < SensorKindCount; ++g) {
    const std::vector<int32_t> &group = readings.byKind[g];
    // The full group size is stored although only 32 slots exist: 40 readings give a count of 40
    // and 32 values.
    SetWord(&block, 12 + 2 * g, static_cast<WORD>(group.size()));
    // Each group takes 32 slots of 4 bytes, so group 1, reading 2 lands at 18 + 128 + 8 = 154, and
    // group 2 ends at 402, the block's size.
    for (size_t i = 0; i < group.size() && i < 32; ++i)
      SetDword(&block, 18 + 128 * g + 4 * i, static_cast<DWORD>(group[i]));
  }
  return block;
}

void SetWord(std::vector<BYTE> *block, size_t offset, WORD value) {
  (*block)[offset] = static_cast<BYTE>(value);
  (*block)[offset + 1] = static_cast<BYTE>(value >> 8);
}

// Low byte first: 402, or 0x192, is stored as 92 01 00 00.
void SetDword(std::vector<BYTE> *block, size_t offset, DWORD value) {
  for (size_t i = 0; i < 4; ++i) (*block)[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

PublishedBlock::PublishedBlock(const char *name, const std::vector<BYTE> &bytes)
    : size_(bytes.size()) {
  mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                static_cast<DWORD>(bytes.size()), name);
  // A failure here or in the mapping below leaves view_ null, which ok() reports; check it before
  // calling Write.
  if (mapping_ == nullptr) return;
  view_ = static_cast<BYTE *>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, bytes.size()));
  if (view_ != nullptr) memcpy(view_, bytes.data(), bytes.size());
}

PublishedBlock::~PublishedBlock() {
  if (view_ != nullptr) UnmapViewOfFile(view_);
  if (mapping_ != nullptr) CloseHandle(mapping_);
}

void PublishedBlock::Write(const std::vector<BYTE> &bytes) {
  // Shorter input leaves the rest of the old bytes in place, and longer input is cut at the
  // mapping's size.
  memcpy(view_, bytes.data(), bytes.size() < size_ ? bytes.size() : size_);
}

Ids AgentIds(std::initializer_list<UINT> suffix) {
  Ids ids = {1, 3, 6, 1, 4, 1, TestEnterpriseNumber};
  ids.insert(ids.end(), suffix);
  return ids;
}

Ids ToIds(const AsnObjectIdentifier &oid) { return Ids(oid.ids, oid.ids + oid.idLength); }

namespace {

void FillName(AsnObjectIdentifier *oid, const Ids &name) {
  // Only borrows the vector's storage; SnmpUtilOidCpy allocates the copy that the binding then
  // owns.
  AsnObjectIdentifier source = {static_cast<UINT>(name.size()), const_cast<UINT *>(name.data())};
  SnmpUtilOidCpy(oid, &source);
}

}  // namespace

Binding::Binding(const Ids &name) {
  memset(&binding_, 0, sizeof binding_);
  FillName(&binding_.name, name);
  binding_.value.asnType = ASN_NULL;
}

Binding::~Binding() { SnmpUtilVarBindFree(&binding_); }

std::string Binding::text() const {
  const AsnOctetString &string = binding_.value.asnValue.string;
  return std::string(reinterpret_cast<const char *>(string.stream), string.length);
}

BindingList::BindingList(const std::vector<Ids> &names) {
  list_.len = static_cast<UINT>(names.size());
  // The extra element keeps the requested size above zero for an empty list.
  list_.list = static_cast<SnmpVarBind *>(
      SnmpUtilMemAlloc(static_cast<UINT>((names.size() + 1) * sizeof(SnmpVarBind))));
  for (size_t i = 0; i < names.size(); ++i) {
    memset(&list_.list[i], 0, sizeof(SnmpVarBind));
    FillName(&list_.list[i].name, names[i]);
    list_.list[i].value.asnType = ASN_NULL;
  }
}

// Frees the names and values of the bindings as well as the array, including what a request put
// into them.
BindingList::~BindingList() { SnmpUtilVarBindListFree(&list_); }

std::string ReadFile(const std::string &path) {
  std::string content;
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) return content;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
  fclose(file);
  return content;
}

bool FileExists(const std::string &path) {
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  fclose(file);
  return true;
}

std::string ScratchPath(const std::string &name) {
  static int serial = 0;
  // TEMP is the Windows name, TMPDIR the POSIX one.
  std::string directory = "/tmp";
  if (const char *temporary = getenv("TEMP"))
    directory = temporary;
  else if (const char *posixTemporary = getenv("TMPDIR"))
    directory = posixTemporary;
  // The serial keeps paths apart within one process; the removal clears a file left by an earlier
  // run.
  std::string path = directory + "/dralvo-test-" + name + "-" + std::to_string(++serial) + ".txt";
  remove(path.c_str());
  return path;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Text ending in a line end yields no extra empty line, but blank lines inside are kept:
  // "a\r\n\nb" gives "a", "" and "b".
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}
