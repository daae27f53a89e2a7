"""Compares vCards, as a real parser (python3-vobject) reads them, with the
entries of a book as `quillmere entries BOOK --json` prints them. Used by
check_vcard.py and carddav_check.py."""
import re
import unicodedata

import vobject

UID = re.compile(r"^urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-[45][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
REV = {"3.0": re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$"),
       "4.0": re.compile(r"^\d{8}T\d{6}Z$")}


def read_cards(text):
    return list(vobject.readComponents(text))


def blank(c):
    return c.isspace() or unicodedata.category(c) == "Cc" or c in "\u200b\ufeff"


def strip(text):
    start, end = 0, len(text)
    while start < end and blank(text[start]):
        start += 1
    while end > start and blank(text[end - 1]):
        end -= 1
    return text[start:end]


PHONES = (("Office Phone Number", ["voice", "work"]),
          ("Phone Number", ["voice"]),
          ("Fax Number", ["fax", "work"]),
          ("Cellular Phone Number", ["cell"]),
          ("Home Phone Number", ["home", "voice"]))


def shown_name(entry, get):
    for candidate in [entry["name"], get("Organization")] + [get(f) for f, _ in PHONES]:
        if strip(candidate):
            return strip(candidate)
    return "Unnamed contact"


def compare(entry, card, version, problems):
    """Adds to `problems` every way in which `card` does not hold `entry`."""
    def check(what, got, wanted):
        if got != wanted:
            problems.append("%s %s: %r != %r" % (entry["name"], what, got, wanted))

    fields = {}
    for field in entry["fields"]:
        fields.setdefault(field["name"], field["value"])
    get = lambda name: fields.get(name, "")
    check("VERSION", card.version.value, version)
    if not UID.match(card.uid.value):
        problems.append("%s UID: %r" % (entry["name"], card.uid.value))
    check("PRODID", card.prodid.value, "-//Cardwharf//quillmere//EN")
    if not REV[version].match(card.rev.value):
        problems.append("%s REV: %r" % (entry["name"], card.rev.value))
    check("FN", card.fn.value, shown_name(entry, get))
    check("N", [card.n.value.family, card.n.value.given], [get("Last Name"), get("First Name")])
    if get("Organization") or get("Department"):
        org = [get("Organization")] + ([get("Department")] if get("Department") else [])
        check("ORG", card.org.value, org)
    if get("Title"):
        check("TITLE", card.title.value, get("Title"))
    address = [get(k) for k in ("Mail Stop", "Address", "City", "State", "ZIP Code", "Country")]
    if any(address):
        a = card.adr.value
        check("ADR", [a.extended, a.street, a.city, a.region, a.code, a.country], address)
    phones = []
    for tel in card.contents.get("tel", []):
        types = []
        for t in tel.params.get("TYPE", []):
            types.extend(t.lower().split(","))
        phones.append((tel.value, sorted(types)))
    wanted = []
    for field, types in PHONES:
        number = get(field)
        if not number:
            continue
        if field == "Phone Number" and number == get("Office Phone Number"):
            continue
        wanted.append((number, types))
    check("TEL", phones, wanted)
    if get("Comments"):
        check("NOTE", card.note.value, get("Comments"))
