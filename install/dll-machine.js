// Prints the machine a Windows DLL is built for, from its PE header: the
// header's machine field in hex (8664 for x64, 14c for x86, aa64 for ARM64),
// or "none" for a file that is no PE image. install.cmd runs it with cscript,
// since cmd alone cannot read bytes past the first NUL of a file.
//   cscript //nologo dll-machine.js FILE
// The file is read as UTF-16, which hands over its bytes in pairs unchanged,
// whatever the machine's code page.
var fso = new ActiveXObject("Scripting.FileSystemObject");
var stream = fso.OpenTextFile(WScript.Arguments(0), 1, false, -1);
var head = stream.AtEndOfStream ? "" : stream.Read(2048);
stream.Close();

function byteAt(offset) {
  var unit = offset >> 1;
  if (unit >= head.length) return -1;
  return (head.charCodeAt(unit) >> ((offset & 1) * 8)) & 0xff;
}
function wordAt(offset) {
  var low = byteAt(offset), high = byteAt(offset + 1);
  return low < 0 || high < 0 ? -1 : low + high * 256;
}

var machine = "none";
if (byteAt(0) == 0x4d && byteAt(1) == 0x5a) { // "MZ"
  var low = wordAt(0x3c), high = wordAt(0x3e);
  var pe = low < 0 || high < 0 ? -1 : low + high * 65536;
  if (pe >= 0 && wordAt(pe) == 0x4550 && wordAt(pe + 2) == 0 && wordAt(pe + 4) >= 0) // "PE\0\0"
    machine = wordAt(pe + 4).toString(16);
}
WScript.Echo(machine);
