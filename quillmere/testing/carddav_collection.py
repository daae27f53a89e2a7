"""Looks at and changes an address book on a local CardDAV server, the way
another client would, for the tests of `quillmere push`.

    carddav_collection.py mkcol URL NAME      makes an address book named NAME
    carddav_collection.py mkcalendar URL      makes a calendar
    carddav_collection.py count URL           prints how many cards it holds
    carddav_collection.py name URL            prints its display name
    carddav_collection.py compare URL CARDS   compares it with a stream of cards
    carddav_collection.py put URL FILE        puts FILE there, whatever is there
    carddav_collection.py get URL             prints the card at URL
    carddav_collection.py delete URL          deletes what is at URL

`compare` prints "ok" when the address book holds exactly one resource
"<uid>.vcf" for each card of CARDS (a file as `quillmere vcard` writes it),
and nothing else, each equal to its card as python3-vobject reads them.

The user and password come from CARDDAV_USER and CARDDAV_PASSWORD, the
certificate to trust from CARDDAV_CA. Talks to 127.0.0.1 only, never through
a proxy."""
import base64
import os
import ssl
import sys
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

import vobject

DAV = "{DAV:}"
MKCOL = """<?xml version="1.0" encoding="utf-8"?>
<mkcol xmlns="DAV:" xmlns:CR="urn:ietf:params:xml:ns:carddav">
  <set><prop><resourcetype><collection/><CR:addressbook/></resourcetype>
  <displayname>%s</displayname></prop></set>
</mkcol>"""
PROPFIND = b"""<?xml version="1.0" encoding="utf-8"?>
<propfind xmlns="DAV:"><prop><resourcetype/><getetag/><displayname/></prop></propfind>"""


def request(method, url, body=None, headers=None):
    host = urllib.parse.urlsplit(url).hostname
    if host != "127.0.0.1":
        raise SystemExit("refusing to talk to %s" % host)
    context = ssl.create_default_context(cafile=os.environ.get("CARDDAV_CA"))
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                         urllib.request.HTTPSHandler(context=context))
    r = urllib.request.Request(url, data=body, method=method)
    user = os.environ.get("CARDDAV_USER")
    if user:
        token = "%s:%s" % (user, os.environ.get("CARDDAV_PASSWORD", ""))
        r.add_header("Authorization", "Basic " + base64.b64encode(token.encode()).decode())
    for k, v in (headers or {}).items():
        r.add_header(k, v)
    try:
        with opener.open(r, timeout=60) as response:
            return response.status, response.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def members(url):
    status, body = request("PROPFIND", url, PROPFIND, {"Depth": "1"})
    if status != 207:
        raise SystemExit("PROPFIND %s: %d" % (url, status))
    path = urllib.parse.urlsplit(url).path
    out = {}
    for response in ET.fromstring(body).iter(DAV + "response"):
        href = urllib.parse.unquote(response.find(DAV + "href").text)
        if href.rstrip("/") == path.rstrip("/"):
            continue
        out[href] = response
    return out


def canonical(card):
    """A card as a sorted list of its properties, as vobject reads them."""
    lines = []
    for child in card.getChildren():
        params = sorted((k.upper(), tuple(sorted(v.lower() if k.upper() == "TYPE" else v
                                                 for v in vs)))
                        for k, vs in child.params.items())
        lines.append((child.name.upper(), tuple(params), str(child.value)))
    return sorted(lines)


def compare(url, cards_file):
    with open(cards_file, encoding="utf-8", newline="") as f:
        wanted = {c.uid.value: c for c in vobject.readComponents(f.read())}
    found = members(url)
    problems = []
    if len(found) != len(wanted):
        problems.append("%d resources for %d cards" % (len(found), len(wanted)))
    base = urllib.parse.urlsplit(url)
    for href in sorted(found):
        status, body = request("GET", "%s://%s%s" % (base.scheme, base.netloc,
                                                     urllib.parse.quote(href)))
        if status != 200:
            problems.append("GET %s: %d" % (href, status))
            continue
        card = vobject.readOne(body.decode("utf-8"))
        uid = card.uid.value
        name = href.rsplit("/", 1)[1]
        if name != uid[len("urn:uuid:"):] + ".vcf":
            problems.append("%s holds the card of %s" % (name, uid))
        if uid not in wanted:
            problems.append("%s is not a card of the book" % uid)
        elif canonical(card) != canonical(wanted[uid]):
            problems.append("%s differs:\n  %r\n  %r" % (uid, canonical(card),
                                                         canonical(wanted[uid])))
    if problems:
        print("\n".join(problems[:20]))
        return 1
    print("ok %d" % len(found))
    return 0


def main():
    command, url = sys.argv[1], sys.argv[2]
    if command == "mkcol":
        name = sys.argv[3].replace("&", "&amp;").replace("<", "&lt;")
        status, body = request("MKCOL", url, (MKCOL % name).encode(),
                               {"Content-Type": "application/xml"})
        return 0 if status == 201 else print(status, body) or 1
    if command == "mkcalendar":
        status, body = request("MKCALENDAR", url)
        return 0 if status == 201 else print(status, body) or 1
    if command == "count":
        print(len(members(url)))
        return 0
    if command == "name":
        status, body = request("PROPFIND", url, PROPFIND, {"Depth": "0"})
        name = ET.fromstring(body).find(".//" + DAV + "displayname")
        print(name.text if name is not None else "")
        return 0
    if command == "compare":
        return compare(url, sys.argv[3])
    if command == "put":
        with open(sys.argv[3], "rb") as f:
            status, body = request("PUT", url, f.read(), {"Content-Type": "text/vcard"})
        return 0 if status in (200, 201, 204) else print(status, body) or 1
    if command == "get":
        status, body = request("GET", url)
        sys.stdout.write(body.decode("utf-8"))
        return 0 if status == 200 else 1
    if command == "delete":
        status, body = request("DELETE", url)
        return 0 if status in (200, 204) else print(status, body) or 1
    raise SystemExit("unknown command " + command)


sys.exit(main())
