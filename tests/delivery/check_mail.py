#!/usr/bin/python3
"""Reads one saved message with Python's email package and describes it for
the delivery tests: one line per header (unfolded) and per MIME part, tab
separated, and the decoded body of each leaf part in OUT/partN.bin."""
import email
import email.policy
import os
import sys


def main():
    path, out = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        message = email.message_from_bytes(f.read(), policy=email.policy.compat32)
    defects = 0
    for index, part in enumerate(message.walk()):
        defects += len(part.defects)
        print("\t".join([
            "part", str(index), part.get_content_type(),
            (part.get("Content-Transfer-Encoding") or "").strip(),
            part.get_content_charset() or "",
            part.get_content_disposition() or "",
            part.get_filename() or "",
        ]))
        if not part.is_multipart():
            with open(os.path.join(out, "part%d.bin" % index), "wb") as f:
                f.write(part.get_payload(decode=True) or b"")
    for name, value in message.items():
        print("header\t%s\t%s" % (name, " ".join(value.split())))
    print("defects\t%d" % defects)


if __name__ == "__main__":
    main()
