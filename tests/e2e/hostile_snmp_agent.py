"""An SNMPv2c agent that lies in every way a plugin must not believe: each
community it is asked with names a case, and the answer to a GET is a
healthy agent's, but for what that case changes (a reading that is text, a
count no hardware monitor can have, a binding more or fewer than asked).
Every community it is asked with is appended to LOG, one a line.
  hostile_snmp_agent.py PORT ENTERPRISE_NUMBER LOG
"""

import socket
import sys

INTEGER, OCTET_STRING, NULL, OID, SEQUENCE = 0x02, 0x04, 0x05, 0x06, 0x30
COUNTER64, GET_REQUEST, RESPONSE = 0x46, 0xA0, 0xA2


def encode_length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def tlv(tag, body):
    return bytes([tag]) + encode_length(len(body)) + body


def encode_integer(tag, n, signed=True):
    size = 1
    while True:
        try:
            return tlv(tag, n.to_bytes(size, "big", signed=signed))
        except OverflowError:
            size += 1


def encode_oid(text):
    parts = [int(p) for p in text.strip(".").split(".")]
    body = bytes([parts[0] * 40 + parts[1]])
    for part in parts[2:]:
        chunk = [part & 0x7F]
        part >>= 7
        while part:
            chunk.append(0x80 | (part & 0x7F))
            part >>= 7
        body += bytes(reversed(chunk))
    return tlv(OID, body)


def decode(data, at):
    """One TLV at `at`: its tag, its body, and where the next one starts."""
    tag, length = data[at], data[at + 1]
    at += 2
    if length & 0x80:
        size = length & 0x7F
        length = int.from_bytes(data[at:at + size], "big")
        at += size
    return tag, data[at:at + length], at + length


def decode_oid(body):
    parts = [body[0] // 40, body[0] % 40]
    value = 0
    for byte in body[1:]:
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            parts.append(value)
            value = 0
    return ".".join(str(p) for p in parts)


def healthy(oid, readings):
    """A healthy agent's value for OID: two temperatures, a fan, a voltage."""
    served = {"1.1": 2, "1.2": 1, "1.3": 1, "2.1": 4550, "2.2": 3800,
              "3.1": 1180, "4.1": 1210}
    column = oid[len(readings) + 1:] if oid.startswith(readings + ".") else ""
    if column in served:
        return encode_integer(INTEGER, served[column])
    return bytes([0x81, 0])  # noSuchInstance


def answer(case, asked, readings):
    """The bindings (OID, encoded value) the case answers to the OIDs asked."""
    temperatures = readings + ".1.1"
    text = {
        "pipe": b"x | 'injected'=99;1;2;0;100 'tail'=",
        "newline": b"70\nOK: all is well | 'forged'=1",
        "escape": b"\\x7c\ttab\rreturn",
    }
    count = {
        "counter64": encode_integer(COUNTER64, 2**64 - 1, signed=False),
        "huge": encode_integer(INTEGER, 2**31 - 1),
        "forty": encode_integer(INTEGER, 40),
        "negative": encode_integer(INTEGER, -1),
        "count-text": tlv(OCTET_STRING, b"3"),
    }
    bindings = []
    for oid in asked:
        value = healthy(oid, readings)
        if case in text and not oid.startswith(readings + ".1."):
            value = tlv(OCTET_STRING, text[case])
        if case in count and oid == temperatures:
            value = count[case]
        bindings.append((oid, value))
    if case == "extra":
        bindings.append((readings + ".1.9", encode_integer(INTEGER, 9)))
    if case == "missing":
        bindings.pop()
    if case == "other-oid":
        bindings[0] = (readings + ".9.1", bindings[0][1])
    return bindings


def respond(request, readings, log):
    _, message, _ = decode(request, 0)
    _, version, at = decode(message, 0)
    _, community, at = decode(message, at)
    tag, pdu, _ = decode(message, at)
    with open(log, "ab") as out:
        out.write(community + b"\n")
    if tag != GET_REQUEST:
        return None
    _, request_id, at = decode(pdu, 0)
    _, _, at = decode(pdu, at)  # error status
    _, _, at = decode(pdu, at)  # error index
    _, varbinds, _ = decode(pdu, at)
    asked, at = [], 0
    while at < len(varbinds):
        _, varbind, at = decode(varbinds, at)
        _, oid, _ = decode(varbind, 0)
        asked.append(decode_oid(oid))
    bindings = answer(community.decode("latin-1"), asked, readings)
    body = b"".join(tlv(SEQUENCE, encode_oid(oid) + value) for oid, value in bindings)
    pdu = (tlv(INTEGER, request_id) + encode_integer(INTEGER, 0) + encode_integer(INTEGER, 0)
           + tlv(SEQUENCE, body))
    return tlv(SEQUENCE, tlv(INTEGER, version) + tlv(OCTET_STRING, community)
               + tlv(RESPONSE, pdu))


def main():
    port, enterprise, log = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    readings = "1.3.6.1.4.1." + enterprise + ".1"
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", port))
    print("listening on", port, flush=True)
    while True:
        request, peer = server.recvfrom(65535)
        try:
            reply = respond(request, readings, log)
        except (IndexError, ValueError):
            reply = None  # not an SNMP message this agent reads
        if reply:
            server.sendto(reply, peer)


main()
