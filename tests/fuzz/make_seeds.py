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


def long_pieces(*parts):
    """fuzz::Input::LongPiece: a 2-byte big-endian length and the bytes."""
    return b''.join(len(p).to_bytes(2, 'big') + p for p in parts)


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

# --- halftone_lut: byte 0 the options, then the LUT file
RAMP = bytes((r * 32 + c) * 255 // 1023 for r in range(32) for c in range(32))
write('halftone_lut', 'matrix-32x32-600dpi', b'\x00QXML0032' + b'0032' + RAMP)
write('halftone_lut', 'matrix-32x32-with-255-text', b'\x05QXML0032' + b'0032' + bytes([255]) * 1024)
write('halftone_lut', 'matrix-cut-short', b'\x02QXML0032' + b'0032' + RAMP[:700])
write('halftone_lut', 'matrix-16x16', b'\x03QXML0016' + b'0016' + RAMP[:256])
write('halftone_lut', 'matrix-signed-blank-dims', b'\x01QXML00+3' + b'00 3' + RAMP[:9] + b'QXML')
write('halftone_lut', 'no-magic', b'\x04QXMLX032' + b'0032'[:3])

# --- plist: byte 0 bit 0 strings table, then the file
write('plist', 'tables-xml', b'\x00' + fixture('tests/fixtures/statuslib/tables.plist'))
write('plist', 'info-plist', b'\x00' + fixture('resources/bundle/commandtovesk.bundle/Contents/Info.plist'))
write('plist', 'binary', b'\x00' + plistlib.dumps(
    {'1-6': {'model': 'M6-', 'media-jam-warning': ['a', 'b']}, 'n': 7, 'd': b'\x00\x01',
     'list': [1, 2.5, True, {'x': 'é'}]}, fmt=plistlib.FMT_BINARY))
write('plist', 'strings-oldstyle', b'\x01' + fixture('tests/fixtures/statuslib/oldstyle.strings'))
write('plist', 'strings-xmlform', b'\x01' + fixture('tests/fixtures/statuslib/xmlform.strings'))
write('plist', 'strings-utf16', b'\x01' + '"a" = "Ö";\n{"b"="\\U20AC";}'.encode('utf-16'))
write('plist', 'strings-localizable-ja',
      b'\x01' + fixture('resources/bundle/commandtovesk.bundle/Contents/Resources/ja.lproj/Localizable.strings', 1500))

# --- autosetup: byte 0 country, byte 1 model, then the PPD
write('autosetup', 'mono-de-model12', b'\x01\x02' + fixture('tests/fixtures/autosetup/mono-DE.ppd', 4000)
      + b'\n*% cut here\n')
write('autosetup', 'defaults-5313-cn', b'\x03\x03' + fixture('tests/fixtures/autosetup/defaults-5313.ppd'))
write('autosetup', 'quoted-values-tw', b'\x04\x04' + b'''*PPD-Adobe: "4.3"
*% comment "with quotes
*ModelName: "Tarsel Selda 5300"
*cupsModelNumber: 13
*ColorDevice: False
*OpenUI *PageSize/Media Size: PickOne
*DefaultPageSize: Letter
*PageSize Letter/US Letter: "<</PageSize[612 792]
*% not a comment
/ImagingBBox null>>setpagedevice"
*End
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageSize 195x270mm/195 x 270 mm: "<</PageSize[553 765]>>setpagedevice"
*CloseUI: *PageSize
*DefaultPageRegion: 195x270mm\r*PageRegion 195x270mm/195 x 270 mm: "x"\r\n*PaperDimension A4/A4: "595 842"
*UIConstraints: *PageSize 195x270mm *InputSlot Tray2
*DefaultDuplex: None
*Duplex DuplexNoTumble/Long Edge: ""
*ISOCountryCode: "US"
*% last\xe2\x80\xa8*PageSize Postcard/Postcard: "y"
''')

# --- command: byte 0 mode (0 none, 1 PJL, 2 SNMP) + PPD << 2, then the command file
MONO6_PPD, MONO9_PPD, COLOUR3_PPD, COLOUR4_PPD = 0, 4, 8, 12
COMMANDS = (b'#CUPS-COMMAND\n# comment\n\nClean\nprintselftestpage\nPrintConfigPage\nPrintNothing\n'
            b'ReportLevels\nStatusMessage 40021\nStatusMessage -5\nFrobnicate 3\n')
PJL = (b'#CUPS-COMMAND\nPJLWrite -PJLCommand="@PJL ECHO %n%s%x"\n'
       b'PJLRead -TimeOut="0.5" -OutputPath="/tmp/../x" -PJLCommand="@PJL INFO STATUS"\n'
       b'PJLBidirectional -PJLCommand="@PJL SET NOTIFYQXMAINTENANCE=ON" -TimeOut="1e9" '
       b'-OutputPath="/nonexistent/a/./b"\npjlwrite -PJLCommand="unclosed\n')
write('command', 'maintenance-none-mono9', bytes([0 | MONO9_PPD]) + COMMANDS)
write('command', 'maintenance-pjl-mono6', bytes([1 | MONO6_PPD]) + COMMANDS)
write('command', 'maintenance-snmp-colour4', bytes([2 | COLOUR4_PPD]) + COMMANDS)
write('command', 'pjl-utilities-pjl-mono9', bytes([1 | MONO9_PPD]) + PJL)
write('command', 'pjl-utilities-none-colour3', bytes([0 | COLOUR3_PPD]) + PJL)
write('command', 'long-line-no-newline', bytes([2 | MONO6_PPD]) + b'StatusMessage ' + b'9' * 1500)

# --- bundle: byte 0 code, byte 1 language, four pieces (Info.plist, StatusMessage,
# StandardStatus, Localizable.strings), then a key
BUNDLE = 'resources/bundle/commandtovesk.bundle/Contents/'
STATUS_MESSAGE = plistlib.dumps({
    '1-6': {'model': 'Mono', '': 'Generic', 'media-jam-warning': 'PaperJam',
            'cover-open-warning': ['CoverOpen', 'CoverOpenMono', 'CoverOpenColour']},
    '1': {'model': 'Mono', 'media-empty-warning': 'PaperOut'}})
STANDARD_STATUS = plistlib.dumps({'': '', 'media-jam-warning': 'media-jam-warning',
                                  'cover-open-warning': 'com.tarsel.cover-open-warning'})
STRINGS = ('"MonoPaperJam" = "Papierstau – Abdeckung öffnen";\n'
           '"MonoCoverOpenMono" = "Cover open";\n"MonoGeneric" = "%@";\n').encode()
write('bundle', 'jam-de', bytes([1, 1]) + long_pieces(fixture(BUNDLE + 'Info.plist'), STATUS_MESSAGE,
                                               STANDARD_STATUS, STRINGS) + b'MonoPaperJam')
write('bundle', 'cover-open-en-binary', bytes([0, 0]) + long_pieces(
    b'', plistlib.dumps(plistlib.loads(STATUS_MESSAGE), fmt=plistlib.FMT_BINARY),
    STANDARD_STATUS, '"MonoCoverOpenMono" = "Couvercle ouvert";'.encode('utf-16')) + b'../Info')
write('bundle', 'shipped-strings-ja', bytes([2, 3]) + long_pieces(
    b'', STATUS_MESSAGE, b'', fixture(BUNDLE + 'Resources/ja.lproj/Localizable.strings', 250))
      + b'MonoPaperJam')

# --- calib_lut: byte 0 bit 0 SNMP walk; then pieces (PJL reads, or walk answers oid\0value)
COLOURS = ['CYAN', 'MAGENTA', 'YELLOW', 'BLACK']
HEX = b'00081a2c3e50627486a0ff'.upper()
REPLY = b''.join(b'@PJL INQUIRE %sLUT\r\n"%s"\r\n' % (s + c.encode(), HEX)
                 for s in (b'F', b'SF') for c in COLOURS) + b'\x0c'
write('calib_lut', 'pjl-all-eight-one-read', b'\x00' + rest(REPLY))
write('calib_lut', 'pjl-cut-between-reads', b'\x00' + pieces(REPLY[:100], REPLY[100:230]) + rest(REPLY[230:]))
write('calib_lut', 'pjl-malformed-value', b'\x00' + rest(b'@PJL INQUIRE FCYANLUT\r\n0G1122334455667788990A\r\n'))
TREE = b'1.3.6.1.4.1.7461.2.4.3.99.3.2'
write('calib_lut', 'snmp-walk-hex-and-bytes', b'\x01' + pieces(
    *[TREE + b'.%d.0\x00' % i + (HEX if i % 2 else bytes(range(11))) for i in range(1, 9)]))
write('calib_lut', 'snmp-walk-child-10-and-outside', b'\x01' + pieces(
    b'.' + TREE + b'.10\x00' + HEX, TREE + b'.1\x00' + HEX[:20], b'1.3.6.1.4.1.7461.2.4.3.99.4\x00x'))

# --- calib_plist: byte 0 model, byte 1 reading, then the plist file
def series(value):
    return {c: bytes([value, 0]) * 11 for c in ('cyan', 'magenta', 'yellow', 'black')}


write('calib_plist', 'same-readings', b'\x01\x40' + plistlib.dumps(
    {'data': {'600': series(0x40), 'capt': series(0x41)}, 'comment': 'kept', 'n': [1, 2]}))
write('calib_plist', 'other-readings-binary', b'\x00\x10' + plistlib.dumps(
    {'data': {'600': series(0x40)}, 'version': 3}, fmt=plistlib.FMT_BINARY))
write('calib_plist', 'no-data-entry', b'\x05\x00' + plistlib.dumps({'version': 3}))
write('calib_plist', 'array-root', b'\x03\x00' + plistlib.dumps([{'data': 1}]))

# --- dither_matrix: byte 0 colour | series << 2 | mode << 3, byte 1 model type, byte 2
# readings, then the matrix file
def matrix(n1, n2, cells=None):
    cells = bytes((i * 37) % 256 for i in range(n1 * n2)) if cells is None else cells
    return b'%04d%04d' % (n1, n2) + cells


write('dither_matrix', '8x8-600-cyan', bytes([0, 0, 30]) + matrix(8, 8))
write('dither_matrix', '8x8-capt-black-ts', bytes([3 | 4 | 8, 1, 10]) + matrix(8, 8))
write('dither_matrix', '5x3-capt-partial-group', bytes([1 | 4, 3, 0]) + matrix(5, 3))
write('dither_matrix', '16x16-600-model9', bytes([2, 5, 200]) + matrix(16, 16))
write('dither_matrix', 'short-of-its-sizes', bytes([0, 2, 0]) + matrix(32, 32)[:500])
write('dither_matrix', 'sizes-not-digits', bytes([0, 0, 0]) + b'12a4 9x9' + bytes(12))
write('dither_matrix', 'too-large', bytes([0, 0, 0]) + b'99999999')
write('dither_matrix', 'empty-matrix', bytes([4, 0, 0]) + b'00000000')
