# Python's csv module (the default dialect) as the measure that the tests
# hold the program's reading of exports to. Every byte travels as hex, so
# that nothing is lost between the programs.
#
#   python_csv.py lines FILE
#       FILE holds one line a line, in hex; for each, its first 31 fields
#       (more are cut, fewer are filled with empty ones), in hex, "-" for
#       an empty one, separated by blanks.
#   python_csv.py entries COLUMNS FILE...
#       each FILE an export read whole; for each record after the first
#       whose text is longer than 20 characters on one line (a line break
#       inside it counted as one), what the address book must hold: the
#       file, the entry's name (columns 16 and 24 with a blank) and the
#       values of COLUMNS (comma-separated numbers from 1), each with its
#       line breaks as LF and read by the character-set rule, in hex.
import csv
import io
import sys

CP1252 = []
for b in range(256):
    try:
        CP1252.append(bytes([b]).decode('cp1252'))
    except UnicodeDecodeError:
        CP1252.append(chr(b))


def hexed(b):
    return b.hex() or '-'


def charset(b):
    """Valid UTF-8 stays; anything else is read as Windows-1252."""
    try:
        return b.decode('utf-8').encode('utf-8')
    except UnicodeDecodeError:
        return ''.join(CP1252[x] for x in b).encode('utf-8')


def lines(path):
    for h in open(path):
        line = bytes.fromhex(h.strip()).decode('latin-1')
        fields = next(csv.reader([line]), [])
        fields = (fields + [''] * 31)[:31]
        print(' '.join(hexed(f.encode('latin-1')) for f in fields))


def entries(columns, paths):
    for path in paths:
        data = open(path, 'rb').read()
        taken = []

        def text_lines():
            for line in io.StringIO(data.decode('latin-1'), newline=''):
                taken.append(line)
                yield line

        heading = True
        for fields in csv.reader(text_lines()):
            record = taken[:]
            taken.clear()
            length = sum(len(l.rstrip('\r\n')) for l in record) + len(record) - 1
            if heading:
                heading = False
                continue
            if length <= 20:
                continue
            values = [f.encode('latin-1') for f in fields] + [b''] * 31
            values = [v.replace(b'\r\n', b'\n').replace(b'\r', b'\n') for v in values]
            name = values[15] + b' ' + values[23]
            print(path, hexed(charset(name)),
                  ' '.join(hexed(charset(values[c - 1])) for c in columns))


if sys.argv[1] == 'lines':
    lines(sys.argv[2])
else:
    entries([int(c) for c in sys.argv[2].split(',')], sys.argv[3:])
