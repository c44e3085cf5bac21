#!/usr/bin/env python3
"""Writes the seed corpora of the parser fuzz targets: python3 tests/fuzz/make_seeds.py

Each seed is a small input in the format its target's source describes at its
top; the texts come from the tests and fixtures (tests/statuslib,
tests/fixtures, resources/bundle). Seeds named regress-* are inputs that once
crashed, hung or broke a check and are kept by hand: this script never
removes or rewrites them. The raster corpus has its own generator
(make_corpus.cpp).
"""
import os
import plistlib
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def fixture(path, limit=None):
    with open(os.path.join(ROOT, path), 'rb') as f:
        data = f.read()
    return data if limit is None else data[:limit]


def piece(data):
    """fuzz::Input::Piece: a length byte and the bytes; 255 takes the rest."""
    assert len(data) < 255
    return bytes([len(data)]) + data


def rest(data):
    return b'\xff' + data


def pieces(*parts):
    return b''.join(piece(p) for p in parts)


def write(target, name, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


# --- pjl_reply: byte 0 code page (+8 raw reads), then pieces read one by one
UTF8, LATIN1, SJIS, INVALID, UNKNOWN = 1, 2, 6, 7, 0
USTATUS = (b'@PJL USTATUS DEVICE\r\nCODE=40021\r\nDISPLAY="Close front cover"\r\n'
           b'ONLINE=FALSE\r\n\x0c')
write('pjl_reply', 'ustatus-one-read', bytes([LATIN1]) + rest(USTATUS))
write('pjl_reply', 'ustatus-cut-in-lines',
      bytes([UTF8]) + pieces(USTATUS[:25], USTATUS[25:31], USTATUS[31:60]) + rest(USTATUS[60:]))
write('pjl_reply', 'code-without-line-end', bytes([UNKNOWN]) + rest(b'CODE=10001'))
write('pjl_reply', 'notices',
      bytes([LATIN1]) + pieces(b'INFOMAINTE="A1,0,0,32,64"\r\nINFOMAINTE="A2,0,0,32,0"\r\n',
                               b'DATA="83,0,3,0A,0B,28"\r\nDATA="87,0,1,05"\r\n',
                               b'DATA="85,0,1,05" tail\r\n\x0c'))
write('pjl_reply', 'status-true-then-more',
      bytes([LATIN1]) + pieces(b'STATUS=TRUE\r\nCODE=40022\r\n', b'CODE=10003\r\nSTATUS=FALSE\r\n'))
write('pjl_reply', 'inquiries',
      bytes([UNKNOWN]) + pieces(b'@PJL DINQUIRE STRINGCODESET\r\nHPUTF8\r\n\x0c',
                                b'@PJL INQUIRE LANG\r\nFRENCH\r\n\x0c',
                                b'\x0c\r\nDISPLAY="caf\xe9"\r\n'))
write('pjl_reply', 'shift-jis-display',
      bytes([SJIS]) + rest(b'CODE=40022\r\nDISPLAY="\x83\x65\x83\x58\x83\x67"\r\n\x0c'))
write('pjl_reply', 'long-lines',
      bytes([UTF8]) + pieces(b'DISPLAY="' + 'é'.encode() * 40, 'ü'.encode() * 20 + b'"\r\n')
      + rest(b'CODE=' + b'9' * 30 + b'\r\nSENDLABELDATA\r\n@PJL INFO SENDLABELDATA\r\nX\r\n'))
write('pjl_reply', 'raw-reads',
      bytes([LATIN1 | 8, 4]) + pieces(b'@PJL INFO STATUS\r\nCODE=10001\r\n', b'\x0c' * 3) +
      rest(b'A' * 300))

if __name__ == '__main__' and len(sys.argv) > 1:
    sys.exit('usage: make_seeds.py')

# --- snmp: byte 0 what is read, byte 1 code page + model << 3, then answer values
MONO6, MONO9, COLOUR4, COLOUR5 = 0, 8, 16, 24
write('snmp', 'status-code', bytes([0, LATIN1]) + pieces(b'40021'))
write('snmp', 'status-code-zero', bytes([0, LATIN1]) + pieces(b'0'))
write('snmp', 'panel-text-latin1', bytes([1, LATIN1]) + pieces(b'"Paper jam in tray 2 \xe9"'))
write('snmp', 'panel-text-utf8', bytes([1, UTF8]) + pieces('"Papierstau – Fach 2"'.encode()))
SUPPLY = bytes.fromhex('A1000219645300010281' '0001F6' '35000104' '31000104' '8600010A') + b'\xff'
write('snmp', 'supply-records-mono9', bytes([2, LATIN1 | MONO9]) + pieces(SUPPLY))
write('snmp', 'supply-records-colour4',
      bytes([2, LATIN1 | COLOUR4]) + pieces(bytes.fromhex('A2000200005400010357000103630001016400010144')))
write('snmp', 'charcode-utf8', bytes([3, UNKNOWN]) + pieces(b'2', b'106', b'"Ready"'))
write('snmp', 'charcode-language-12', bytes([3, UNKNOWN]) + pieces(b'2', b'3', b'12', b'"Haz\xfdr"'))
write('snmp', 'charcode-language-21', bytes([3, UNKNOWN]) + pieces(b'-1'))
write('snmp', 'number', bytes([4, UNKNOWN]) + pieces(b'  +17abc'))
write('snmp', 'records-direct', bytes([5, MONO9]) + SUPPLY[:-1] + bytes.fromhex('A100'))

# --- sidechannel: byte 0 two requests (3 bits each), then batches of pieces
GET_BIDI, GET_DEVICE_ID, SNMP_GET, SNMP_GET_NEXT = 3, 4, 6, 7
OK, BAD = 1, 5


def message(command, status, data):
    return bytes([command, status, len(data) >> 8, len(data) & 255]) + data


def batch(*parts):
    return bytes([len(parts)]) + pieces(*parts)


STATUS_OID = b'1.3.6.1.4.1.7461.2.3.9.4.2.1.5.5.6.0'
WALKED = b'1.3.6.1.2.1.43.7.1.1'
write('sidechannel', 'bidi-then-device-id',
      bytes([0 | 1 << 3]) + batch(message(GET_BIDI, OK, b'\x01'))
      + batch(message(GET_DEVICE_ID, OK, b'MFG:Tarsel;MDL:Mono;')))
write('sidechannel', 'bidi-in-pieces-two-in-one',
      bytes([0 | 0 << 3]) + batch(b'\x03\x01', b'\x00\x01\x01' + message(GET_BIDI, OK, b'\x00')))
write('sidechannel', 'snmp-late-answer-first',
      bytes([2 | 3 << 3]) + batch(message(SNMP_GET, OK, b'1.3.6.1.2.1.1.1\x00old'),
                                  message(SNMP_GET, OK, STATUS_OID + b'\x0040021'))
      + batch(message(SNMP_GET, BAD, b''), message(SNMP_GET, OK, b'1.3.6.1.2.1.43.5.1.1.2.1\x002')))
write('sidechannel', 'bad-header-and-long-length',
      bytes([2 | 2 << 3]) + batch(b'\x09\x00\x00\x00', message(SNMP_GET, OK, STATUS_OID + b'\x001'))
      + batch(b'\x06\x01\xff\xff' + b'x' * 40))
write('sidechannel', 'walk',
      bytes([4 | 0 << 3]) + b''.join(
          batch(message(SNMP_GET_NEXT, OK, WALKED + b'.4.1.%d\x00%d' % (i, 100 + i)))
          for i in (1, 2, 2, 10)))
write('sidechannel', 'walk-leaves-tree',
      bytes([4 | 4 << 3]) + batch(message(SNMP_GET_NEXT, OK, b'.' + WALKED + b'.4.1.1\x00106'))
      + batch(message(SNMP_GET_NEXT, OK, b'1.3.6.1.2.1.43.8.1\x00x'))
      + batch(message(SNMP_GET_NEXT, OK, WALKED + b'\x00x')))
