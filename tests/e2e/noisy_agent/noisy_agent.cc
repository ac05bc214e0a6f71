// An extension agent that prints lines that look like the service host's
// answers from every entry point, to its standard output (through the C
// runtime and through the process's standard output handle) and to its
// standard error. It serves .1.3.6.1.3.99.N = INTEGER N * 11 for N = 1 to 5:
// every value a manager sees must be one of those, never the 666 it prints.
#include <snmp.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

namespace {

UINT regionIds[] = {1, 3, 6, 1, 3, 99};
constexpr UINT RegionLength = sizeof regionIds / sizeof regionIds[0];
constexpr UINT Rows = 5;
unsigned queries = 0;

void Noise(const char *where) {
  char text[512];
  // The lines an answer is made of, old and numbered, for the query that
  // is being answered and for the next one.
  int length = snprintf(text, sizeof text,
                        "answer 0 0 1\n.1.3.6.1.3.99.1 integer 666\n"
                        "answer %u 0 0 1\n.1.3.6.1.3.99.1 integer 666\n"
                        "answer %u 0 0 1\n.1.3.6.1.3.99.2 integer 666\n"
                        "noisy agent: %s\n",
                        queries, queries + 1, where);
  fputs(text, stdout);
  fflush(stdout);
  DWORD put = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(length), &put, nullptr);
  fputs(text, stderr);
  fflush(stderr);
}

// The row a name names (1 to Rows), or 0.
UINT RowOf(const AsnObjectIdentifier &name) {
  if (name.idLength != RegionLength + 1 ||
      memcmp(name.ids, regionIds, RegionLength * sizeof(UINT)) != 0)
    return 0;
  UINT row = name.ids[RegionLength];
  return row >= 1 && row <= Rows ? row : 0;
}

// The row a GET-NEXT from this name goes to, or 0 past the last.
UINT NextRow(const AsnObjectIdentifier &name) {
  for (UINT i = 0; i < RegionLength; ++i) {
    if (i == name.idLength || name.ids[i] < regionIds[i]) return 1;
    if (name.ids[i] > regionIds[i]) return 0;
  }
  if (name.idLength == RegionLength || name.ids[RegionLength] == 0) return 1;
  UINT row = name.ids[RegionLength];
  return row < Rows ? row + 1 : 0;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) Noise("DllMain, process attach");
  if (reason == DLL_PROCESS_DETACH) Noise("DllMain, process detach");
  return TRUE;
}

extern "C" BOOL WINAPI SnmpExtensionInit(DWORD, HANDLE *trapEvent, AsnObjectIdentifier *region) {
  Noise("SnmpExtensionInit");
  *trapEvent = nullptr;
  region->idLength = RegionLength;
  region->ids = regionIds;
  return TRUE;
}

extern "C" BOOL WINAPI SnmpExtensionQueryEx(UINT type, UINT, SnmpVarBindList *bindings,
                                            AsnOctetString *, AsnInteger32 *status,
                                            AsnInteger32 *index) {
  ++queries;
  Noise("SnmpExtensionQueryEx, before answering");
  *status = SNMP_ERRORSTATUS_NOERROR;
  *index = 0;
  for (UINT i = 0; i < bindings->len; ++i) {
    SnmpVarBind &binding = bindings->list[i];
    UINT row = 0;
    if (type == SNMP_PDU_GET) {
      row = RowOf(binding.name);
    } else if (type == SNMP_PDU_GETNEXT) {
      row = NextRow(binding.name);
      if (row != 0) {
        UINT ids[RegionLength + 1];
        memcpy(ids, regionIds, sizeof regionIds);
        ids[RegionLength] = row;
        AsnObjectIdentifier next = {RegionLength + 1, ids};
        SnmpUtilOidFree(&binding.name);
        if (!SnmpUtilOidCpy(&binding.name, &next)) row = 0;
      }
    } else {
      *status = SNMP_ERRORSTATUS_READONLY;
      *index = static_cast<AsnInteger32>(i + 1);
      break;
    }
    if (row == 0) {
      *status = SNMP_ERRORSTATUS_NOSUCHNAME;
      *index = static_cast<AsnInteger32>(i + 1);
      break;
    }
    binding.value.asnType = ASN_INTEGER;
    binding.value.asnValue.number = static_cast<AsnInteger32>(row * 11);
  }
  Noise("SnmpExtensionQueryEx, after answering");
  return TRUE;
}
