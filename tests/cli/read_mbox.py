"""Reads an mbox with Python's mailbox module and prints, for each message, one JSON line
with its decoded headers and its text (UTF-8 as it is), so that a test can compare them with what it wrote."""
import email.header
import json
import mailbox
import sys


def as_bytes(text):
    return text.encode("utf-8").decode("latin-1") if text is not None else None


def decoded(value):
    return as_bytes(str(email.header.make_header(email.header.decode_header(value)))) if value else None


def main(path):
    box = mailbox.mbox(path, create=False)
    for message in box:
        payload = message.get_payload(decode=True)
        charset = message.get_content_charset() or "ascii"
        print(json.dumps({
            "from_line": as_bytes(message.get_from()),
            "from": decoded(message["From"]),
            "to": decoded(message["To"]),
            "subject": decoded(message["Subject"]),
            "date": as_bytes(message["Date"]),
            "message_id": as_bytes(message["Message-ID"]),
            "in_reply_to": as_bytes(message["In-Reply-To"]),
            "kludges": [decoded(k) for k in message.get_all("X-FTN-Kludge", [])],
            "text": as_bytes(payload.decode(charset)),
        }, sort_keys=True))


if __name__ == "__main__":
    main(sys.argv[1])
