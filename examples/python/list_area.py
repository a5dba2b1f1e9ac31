#!/usr/bin/env python3
"""Lists the messages of an area through the msgbase C interface, loaded with ctypes.

    list_area.py [--library LIB] PATH msg|squish
    list_area.py [--library LIB] --tag TAG AREA_FILE

LIB is the installed libmsgbase.so; without --library it is taken from the environment
variable MSGBASE_LIBRARY. One line per message: number, date written, from, to, subject (each
stored byte shown as the Latin-1 character of its value).
Exit status 0 when every message was listed, 1 otherwise.
"""
import argparse
import ctypes
import os
import sys
import time

# Constants of <msgbase/msgbase_c.h>.
MSGBASE_TYPE_MSG = 0x00
MSGBASE_TYPE_SQUISH = 0x02
MSGBASE_AREA_READ_ONLY = 3
MSGBASE_OPEN_READ = 1
MSGBASE_MSG_NEXT = 0xFFFFFFFD
MSGBASE_ERROR_NO_ENTRY = 5
MSGBASE_REPLY_SLOTS = 10
MSGBASE_AREA_PATH_SIZE = 1070


class DosStamp(ctypes.Structure):
    _fields_ = [("date", ctypes.c_uint16), ("time", ctypes.c_uint16)]


class NetAddress(ctypes.Structure):
    _fields_ = [
        ("zone", ctypes.c_uint16),
        ("net", ctypes.c_uint16),
        ("node", ctypes.c_uint16),
        ("point", ctypes.c_uint16),
    ]


class MessageHeader(ctypes.Structure):
    """msgbase_message_header: 240 bytes, laid out as the C compiler lays it out."""

    _fields_ = [
        ("attributes", ctypes.c_uint32),
        ("from_name", ctypes.c_char * 36),
        ("to_name", ctypes.c_char * 36),
        ("subject", ctypes.c_char * 72),
        ("origin", NetAddress),
        ("destination", NetAddress),
        ("written", DosStamp),
        ("arrived", DosStamp),
        ("utc_offset", ctypes.c_int16),
        ("reply_to", ctypes.c_uint32),
        ("replies", ctypes.c_uint32 * MSGBASE_REPLY_SLOTS),
        ("fts_date", ctypes.c_char * 20),
    ]


assert ctypes.sizeof(MessageHeader) == 240
assert MessageHeader.reply_to.offset == 176


class MsgbaseError(Exception):
    pass


def load(library_path):
    """The library with the argument and result types of the calls used here."""
    lib = ctypes.CDLL(library_path)
    area = ctypes.c_void_p  # msgbase_area*, opaque
    message = ctypes.c_void_p  # msgbase_message*, opaque
    calls = {
        "msgbase_open_interface": (ctypes.c_int, [ctypes.c_uint16]),
        "msgbase_close_interface": (ctypes.c_int, []),
        "msgbase_open_area": (area, [ctypes.c_char_p, ctypes.c_uint16, ctypes.c_uint16]),
        "msgbase_close_area": (ctypes.c_int, [area]),
        "msgbase_area_current_number": (ctypes.c_uint32, [area]),
        "msgbase_open_message": (message, [area, ctypes.c_uint16, ctypes.c_uint32]),
        "msgbase_close_message": (ctypes.c_int, [message]),
        "msgbase_read_message": (
            ctypes.c_int32,
            [
                message,
                ctypes.POINTER(MessageHeader),
                ctypes.c_uint32,
                ctypes.c_uint32,
                ctypes.c_char_p,
                ctypes.c_uint32,
                ctypes.c_char_p,
            ],
        ),
        "msgbase_last_error": (ctypes.c_uint16, []),
        "msgbase_error_text": (ctypes.c_char_p, [ctypes.c_uint16]),
        "msgbase_stamp_to_time": (ctypes.c_int64, [DosStamp]),  # time_t on 64-bit Linux
        "msgbase_find_area": (
            ctypes.c_int,
            [
                ctypes.c_char_p,
                ctypes.c_char_p,
                ctypes.c_char_p,
                ctypes.c_uint32,
                ctypes.POINTER(ctypes.c_uint16),
            ],
        ),
    }
    for name, (result, arguments) in calls.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments
    return lib


def error(lib, what):
    reason = lib.msgbase_error_text(lib.msgbase_last_error()).decode()
    return MsgbaseError(f"{what}: {reason}")


def text(field):
    """A stored text field as str, each byte as the Latin-1 character of its value."""
    return field.decode("latin-1")


def find_area(lib, area_file, tag):
    path = ctypes.create_string_buffer(MSGBASE_AREA_PATH_SIZE)
    storage_type = ctypes.c_uint16()
    if lib.msgbase_find_area(os.fsencode(area_file), tag.encode(), path, len(path),
                             ctypes.byref(storage_type)) != 0:
        raise error(lib, f"cannot find area {tag}")
    return path.value, storage_type.value


def list_messages(lib, area):
    print("NUMBER  WRITTEN              FROM                 TO                   SUBJECT")
    while True:
        message = lib.msgbase_open_message(area, MSGBASE_OPEN_READ, MSGBASE_MSG_NEXT)
        number = lib.msgbase_area_current_number(area)
        if not message:
            if lib.msgbase_last_error() != MSGBASE_ERROR_NO_ENTRY:
                raise error(lib, f"cannot step on from message {number}")
            return
        header = MessageHeader()
        got = lib.msgbase_read_message(message, ctypes.byref(header), 0, 0, None, 0, None)
        lib.msgbase_close_message(message)
        if got < 0:
            raise error(lib, f"cannot read message {number}")
        written = time.strftime("%Y-%m-%d %H:%M:%S",
                                time.localtime(lib.msgbase_stamp_to_time(header.written)))
        print(f"{number:6}  {written:19}  {text(header.from_name):20} "
              f"{text(header.to_name):20} {text(header.subject)}")


def main():
    parser = argparse.ArgumentParser(description="Lists the messages of an area.")
    parser.add_argument("--library", default=os.environ.get("MSGBASE_LIBRARY"),
                        help="the libmsgbase.so to load (default: $MSGBASE_LIBRARY)")
    parser.add_argument("--tag", help="the area's tag; then the argument is the area file")
    parser.add_argument("area", help="the area's path, or with --tag the area definition file")
    parser.add_argument("storage", nargs="?", choices=["msg", "squish"],
                        help="the storage of the area at PATH")
    arguments = parser.parse_args()
    if arguments.library is None:
        parser.error("give --library or set MSGBASE_LIBRARY")
    if (arguments.tag is None) == (arguments.storage is None):
        parser.error("give either PATH msg|squish or --tag TAG AREA_FILE")

    lib = load(arguments.library)
    try:
        if arguments.tag is not None:
            path, storage_type = find_area(lib, arguments.area, arguments.tag)
        else:
            path = os.fsencode(arguments.area)
            squish = arguments.storage == "squish"
            storage_type = MSGBASE_TYPE_SQUISH if squish else MSGBASE_TYPE_MSG
        lib.msgbase_open_interface(1)
        area = lib.msgbase_open_area(path, MSGBASE_AREA_READ_ONLY, storage_type)
        if not area:
            raise error(lib, f"cannot open {os.fsdecode(path)}")
        try:
            list_messages(lib, area)
        finally:
            closed = lib.msgbase_close_area(area) == 0
            lib.msgbase_close_interface()
        if not closed:
            raise error(lib, f"cannot close {os.fsdecode(path)}")
    except MsgbaseError as failure:
        print(f"list_area.py: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
