"""Reads a book's vCards with a real parser and checks them against the
book's entries as `quillmere entries BOOK --json` prints them.

    check_vcard.py ENTRIES.json CARDS.vcf VERSION

Prints "ok" and exits 0 when every card, in the order of the entries, holds
its entry's values, with VERSION (3.0 or 4.0), and the UIDs are unique."""
import json
import sys

from vcard_compare import compare, read_cards


def main():
    entries = json.load(open(sys.argv[1], encoding="utf-8"))
    with open(sys.argv[2], encoding="utf-8", newline="") as f:
        cards = read_cards(f.read())
    version = sys.argv[3]
    problems = []
    if len(cards) != len(entries):
        problems.append("cards: %d != %d" % (len(cards), len(entries)))
    for entry, card in zip(entries, cards):
        compare(entry, card, version, problems)
    uids = [card.uid.value for card in cards]
    if len(set(uids)) != len(uids):
        problems.append("UIDs repeat: %r" % uids)
    if problems:
        print("\n".join(problems))
        return 1
    print("ok")
    return 0


sys.exit(main())
