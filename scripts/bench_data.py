#!/usr/bin/python3
"""Data for scripts/bench.sh, and the Python side of its CSV comparison.

  bench_data.py csv BYTES FILE     staffing rows as CSV, at least BYTES long
  bench_data.py xml BYTES FILE     the same rows in the service's XML import format
  bench_data.py csv2xml [CSV]      what an operator would script instead of the
                                   program's CSV conversion: CSV (or standard
                                   input) to the XML import format on standard output

The rows are a pure function of their number, so every run writes the same
bytes; names and departments carry non-ASCII letters, as real staff lists do.
"""

import csv
import io
import sys

HEADER = ["PersonnelNumber", "FirstName", "LastName", "Position", "Department",
          "CostCenter", "StartDate", "WeeklyHours", "Email"]
CATEGORY = "Personen-Stellen-Import"
FIRST_NAMES = ["Anna", "Jonas", "Leila", "Marco", "Sofia", "Jürgen", "Chloé", "Mehmet",
               "Ingrid", "Paul", "Zoë", "Björn", "Fatima", "Luca", "Maja", "Tomasz"]
LAST_NAMES = ["Meier", "Schäfer", "Haddad", "Rossi", "Nowak", "Müller", "Dubois", "Yılmaz",
              "Lindqvist", "Weber", "García", "Østergaard", "Khan", "Bianchi", "Horváth", "Kowalski"]
POSITIONS = ["Senior Accountant", "Payroll Specialist", "Software Engineer", "Warehouse Lead",
             "HR Business Partner", "Sales Manager", "Data Analyst", "Office Assistant"]
DEPARTMENTS = ["Finance", "Human Resources", "IT & Digital", "Logistics", "Sales & Marketing",
               "Research", "Customer Service", "Facility Management"]
HOURS = ["40", "32", "38.5", "20", "30"]
ROWS_PER_BLOCK = 20000


def row(number):
    first = FIRST_NAMES[number % 16]
    last = LAST_NAMES[(number // 16) % 16]
    return [
        str(10000 + number),
        first,
        last,
        POSITIONS[(number * 7) % 8],
        DEPARTMENTS[(number * 5) % 8],
        str(4100 + (number * 13) % 900),
        "%04d-%02d-%02d" % (1990 + number % 35, 1 + number % 12, 1 + number % 28),
        HOURS[number % 5],
        "%s.%s.%d@example.com" % (first.lower(), last.lower(), number),
    ]


def escape(value):
    return (value.replace("&", "&amp;").replace('"', "&quot;").replace("'", "&apos;")
            .replace("<", "&lt;").replace(">", "&gt;"))


def xml_head():
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<Import xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\n'
            '<Category Name="%s">\n' % CATEGORY)


XML_TAIL = "</Category>\n</Import>\n"


def xml_record(names, values):
    fields = "".join('<Field FieldName="%s"><String>%s</String></Field>\n' % (name, escape(value))
                     for name, value in zip(names, values))
    return "<Record>\n" + fields + "</Record>\n"


def csv_block(first):
    return "".join(";".join(row(n)) + "\n" for n in range(first, first + ROWS_PER_BLOCK))


def xml_block(first):
    return "".join(xml_record(HEADER, row(n)) for n in range(first, first + ROWS_PER_BLOCK))


def write_until(path, size, head, block, tail):
    """Writes head, whole blocks of rows until at least size bytes, then tail."""
    with open(path, "wb") as out:
        written = out.write(head.encode())
        first = 0
        while written + len(tail) < size:
            data = block(first).encode()
            # The last block is cut at a row end so the size stays close to the request.
            if written + len(data) + len(tail) > size:
                data = cut_after_size(data, size - written - len(tail), block is xml_block)
            written += out.write(data)
            first += ROWS_PER_BLOCK
        out.write(tail.encode())


def cut_after_size(data, size, is_xml):
    end_marker = b"</Record>\n" if is_xml else b"\n"
    end = data.find(end_marker, max(size - len(end_marker), 0))
    return data if end < 0 else data[:end + len(end_marker)]


def convert(source):
    """Header layout of the CSV import: one record per row with as many values as the header."""
    out = io.TextIOWrapper(sys.stdout.buffer, encoding="utf-8", newline="\n",
                           write_through=False)
    out.write(xml_head())
    reader = csv.reader(source, delimiter=";")
    names = next(reader, [])
    for values in reader:
        if len(values) == len(names):
            out.write(xml_record(names, [v.rstrip(" ") for v in values]))
    out.write(XML_TAIL)
    out.flush()


def main(argv):
    if len(argv) == 4 and argv[1] == "csv":
        write_until(argv[3], int(argv[2]), ";".join(HEADER) + "\n", csv_block, "")
    elif len(argv) == 4 and argv[1] == "xml":
        write_until(argv[3], int(argv[2]), xml_head(), xml_block, XML_TAIL)
    elif len(argv) in (2, 3) and argv[1] == "csv2xml":
        if len(argv) == 3:
            with open(argv[2], encoding="utf-8", newline="") as source:
                convert(source)
        else:
            convert(io.TextIOWrapper(sys.stdin.buffer, encoding="utf-8", newline=""))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
