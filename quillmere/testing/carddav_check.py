"""Puts every card of a folder into a CardDAV address book on a local
server, one request a card, and reads the address book back.

    carddav_check.py PORT ENTRIES.json CARDS.vcf FOLDER VERSION

ENTRIES.json is `quillmere entries BOOK --json`, CARDS.vcf the book as
`quillmere vcard BOOK` writes it (the same order, which ties each entry to
its UID), FOLDER what `quillmere vcard BOOK --dir` wrote. Prints how many
cards the server accepted and refused; then "ok" and exits 0 when it
accepted every one and gives back every entry's values under its UID.
Talks to 127.0.0.1 only, never through a proxy."""
import base64
import json
import os
import sys
import urllib.error
import urllib.request

from vcard_compare import compare, read_cards

MKCOL = b"""<?xml version="1.0" encoding="utf-8"?>
<mkcol xmlns="DAV:" xmlns:CR="urn:ietf:params:xml:ns:carddav">
  <set><prop><resourcetype><collection/><CR:addressbook/></resourcetype></prop></set>
</mkcol>"""


def main():
    port, entries_file, stream_file, folder, version = sys.argv[1:6]
    base = "http://127.0.0.1:%s/cardwharf/contacts-%s/" % (port, version)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    auth = "Basic " + base64.b64encode(b"cardwharf:none").decode()

    def request(method, url, body=None, headers=None):
        r = urllib.request.Request(url, data=body, method=method)
        r.add_header("Authorization", auth)
        for k, v in (headers or {}).items():
            r.add_header(k, v)
        try:
            with opener.open(r, timeout=60) as response:
                return response.status, response.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    status, body = request("MKCOL", base, MKCOL, {"Content-Type": "application/xml"})
    if status != 201:
        print("MKCOL: %d %r" % (status, body))
        return 1

    entries = json.load(open(entries_file, encoding="utf-8"))
    with open(stream_file, encoding="utf-8", newline="") as f:
        in_order = read_cards(f.read())
    entry_of = {card.uid.value: entry for card, entry in zip(in_order, entries)}

    accepted, refused, problems = 0, 0, []
    names = sorted(n for n in os.listdir(folder) if n.endswith(".vcf"))
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            card = f.read()
        status, body = request("PUT", base + name, card,
                               {"Content-Type": "text/vcard; charset=utf-8",
                                "If-None-Match": "*"})
        if status in (200, 201, 204):
            accepted += 1
        else:
            refused += 1
            problems.append("PUT %s: %d %s" % (name, status, body.decode("utf-8", "replace")))
    print("accepted %d refused %d" % (accepted, refused))

    status, body = request("GET", base)
    if status != 200:
        problems.append("GET: %d" % status)
    else:
        back = read_cards(body.decode("utf-8"))
        got = {card.uid.value: card for card in back}
        if sorted(got) != sorted(entry_of) or len(back) != len(entries):
            problems.append("UIDs read back: %d of %d" % (len(got), len(entries)))
        for uid, card in got.items():
            if uid in entry_of:
                compare(entry_of[uid], card, version, problems)
        for name in names:
            if "urn:uuid:" + name[:-4] not in got:
                problems.append("%s is not in the address book" % name)
    if problems:
        print("\n".join(problems))
        return 1
    print("ok")
    return 0


sys.exit(main())
