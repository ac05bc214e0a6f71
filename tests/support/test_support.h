// Helpers for tests that drive the agent the way the SNMP service does:
// publishing blocks under the real mapping names and building bindings with
// the SnmpUtil functions.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/windows_api.h"
#include "tools/publisher/sensor_readings.h"

// The agent's enterprise number, as the build sets it.
constexpr UINT TestEnterpriseNumber = DRALVO_ENTERPRISE_NUMBER;
constexpr size_t TestBlockSize = 402;

using Ids = std::vector<UINT>;

// The 402 published bytes for these readings; counts and header fields can
// be overridden to play a faulty publisher.
std::vector<BYTE> MakeBlock(const Readings &readings);
void SetWord(std::vector<BYTE> *block, size_t offset, WORD value);
void SetDword(std::vector<BYTE> *block, size_t offset, DWORD value);

// A named mapping holding given bytes for as long as the object lives.
class PublishedBlock {
 public:
  PublishedBlock(const char *name, const std::vector<BYTE> &bytes);
  ~PublishedBlock();
  PublishedBlock(const PublishedBlock &) = delete;
  PublishedBlock &operator=(const PublishedBlock &) = delete;
  bool ok() const { return view_ != nullptr; }
  void Write(const std::vector<BYTE> &bytes);

 private:
  HANDLE mapping_ = nullptr;
  BYTE *view_ = nullptr;
  size_t size_ = 0;
};

// 1.3.6.1.4.1.E followed by the given components.
Ids AgentIds(std::initializer_list<UINT> suffix);
Ids ToIds(const AsnObjectIdentifier &oid);

// A binding whose name is a copy of `name` in SnmpUtil memory and whose
// value is empty, as the service hands it over; released by its destructor.
class Binding {
 public:
  explicit Binding(const Ids &name);
  ~Binding();
  Binding(const Binding &) = delete;
  Binding &operator=(const Binding &) = delete;
  SnmpVarBind *get() { return &binding_; }
  Ids name() const { return ToIds(binding_.name); }
  std::string text() const;

 private:
  SnmpVarBind binding_;
};

// A request's binding list in SnmpUtil memory, released by its destructor.
class BindingList {
 public:
  explicit BindingList(const std::vector<Ids> &names);
  ~BindingList();
  BindingList(const BindingList &) = delete;
  BindingList &operator=(const BindingList &) = delete;
  SnmpVarBindList *get() { return &list_; }
  SnmpVarBind &operator[](size_t i) { return list_.list[i]; }

 private:
  SnmpVarBindList list_;
};

// Lets the platform's tick count move on by at least this much.
void LetTimePass(DWORD milliseconds);

std::string ReadFile(const std::string &path);
bool FileExists(const std::string &path);
// A path for a scratch file that does not exist yet.
std::string ScratchPath(const std::string &name);

// The lines of a text file's content, without their line ends.
std::vector<std::string> Lines(const std::string &text);
