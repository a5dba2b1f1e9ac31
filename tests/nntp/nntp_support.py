"""Shared by the news server's client tests: areas built through the msgbase command, a
started `msgbase serve` and Python's own NNTP client (nntplib, a client no one here wrote)."""
import base64
import json
import os
import re
import signal
import socket
import subprocess
import time
import warnings

with warnings.catch_warnings():
    # nntplib is deprecated from Python 3.11 on; it is the independent client these tests want.
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib  # noqa: E402

PASSWORD = "right horse"


def run(msgbase, *arguments, cwd, stdin=None, check=True):
    result = subprocess.run([msgbase, *arguments], cwd=cwd, input=stdin, capture_output=True,
                            timeout=120)
    if check and result.returncode != 0:
        raise AssertionError(f"msgbase {' '.join(arguments)}: {result.stderr.decode()}")
    return result


def own_mbox_entry(subject_cp437, text_cp437, kludges, sender="Jane Doe"):
    """An mbox entry of the form export writes, which import takes back byte for byte."""
    def word(data):
        return "=?CP437?B?" + base64.b64encode(data).decode() + "?="
    lines = [
        "From Jane_Doe@f1.n250.z2.fidonet Tue Dec 22 03:05:04 2026",
        f'From: "{sender}" <{sender.replace(" ", "_")}@f1.n250.z2.fidonet>',
        'To: "All" <All@f0.n250.z2.fidonet>',
        "Subject: " + word(subject_cp437),
        "X-FTN-Attributes: 0x00000000",
        "X-FTN-Written: 2026-12-22 03:05:04",
        "X-FTN-Arrived: 2026-12-22 03:05:04",
        "X-FTN-UTC-Offset: 0",
    ]
    lines += ["X-FTN-Kludge: " + kludge for kludge in kludges]
    lines += ["Content-Transfer-Encoding: base64", "", base64.b64encode(text_cp437).decode(), ""]
    return "\n".join(lines) + "\n"


def make_areas(msgbase, work):
    """AREA.DAT with GENERAL (a Squish echo area) and NETMAIL (a *.MSG area), each holding a
    CP437 message with MSGID, REPLY and TZUTC, one in UTF-8 whose lines begin with dots, and
    one in plain ASCII without MSGID."""
    run(msgbase, "add-area", "AREA.DAT", "GENERAL", os.path.join(work, "general"), "--squish",
        "--echo", cwd=work)
    run(msgbase, "add-area", "AREA.DAT", "NETMAIL", os.path.join(work, "netmail"), cwd=work)
    mbox = own_mbox_entry(b"Caf\x82 cr\x8ame", b"Caf\x82 au lait\r\x84 second line\r",
                          ["MSGID: 2:250/1 0badcafe", "REPLY: 2:250/2 12345678",
                           "CHRS: CP437 2", "TZUTC: -0500"])
    with open(os.path.join(work, "first.mbox"), "w") as file:
        file.write(mbox)
    with open(os.path.join(work, "dots.txt"), "w", encoding="utf-8") as file:
        file.write(".one dot\n..two dots\nGrüße\n.\n")
    with open(os.path.join(work, "plain.txt"), "w") as file:
        file.write("just text\n")
    for tag in ("GENERAL", "NETMAIL"):
        run(msgbase, "import", tag, "first.mbox", cwd=work)
        run(msgbase, "import", tag, "dots.txt", "--from", "John Smith", "--subject", "Dots",
            cwd=work)
        run(msgbase, "import", tag, "plain.txt", "--from", "Sysop", "--subject", "Plain",
            cwd=work)


class Server:
    """`msgbase serve` started in the work directory; the port it chose read from its log."""

    def __init__(self, msgbase, work, *options):
        self.log_path = os.path.join(work, "serve.log")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen([msgbase, "serve", "AREA.DAT", "--listen", "127.0.0.1:0",
                                         *options], cwd=work, stderr=self.log)
        deadline = time.monotonic() + 30
        self.port = None
        while self.port is None:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise AssertionError("the server did not start: " + self.log_text())
            found = re.search(r"listening on 127\.0\.0\.1:(\d+)", self.log_text())
            if found:
                self.port = int(found.group(1))
            else:
                time.sleep(0.05)

    def log_text(self):
        with open(self.log_path, "rb") as file:
            return file.read().decode("utf-8", "replace")

    def client(self):
        return nntplib.NNTP("127.0.0.1", self.port, readermode=False, timeout=30)

    def raw(self):
        """A plain socket, its greeting read."""
        connection = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        reader = connection.makefile("rb")
        greeting = reader.readline()
        assert greeting.startswith(b"20"), greeting
        return connection, reader

    def alive(self):
        return self.process.poll() is None

    def stop(self, timeout=30):
        """SIGTERM, then the exit status."""
        if self.alive():
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=timeout)
        finally:
            self.log.close()


def show_json(msgbase, work, tag, number):
    return json.loads(run(msgbase, "show", tag, str(number), "--json", cwd=work).stdout)


def list_json(msgbase, work, tag):
    return json.loads(run(msgbase, "list", tag, "--json", cwd=work).stdout)["messages"]


def stored_bytes(text):
    """What show --json gives as one Latin-1 character per stored byte, as the bytes."""
    return text.encode("latin-1")


def python_codec(chrs):
    """Python's codec for a CHRS kludge value; utf-8 for none."""
    if chrs is None:
        return "utf-8"
    name = chrs.split()[0].upper()
    return {"CP437": "cp437", "IBMPC": "cp437", "LATIN-1": "latin-1", "UTF-8": "utf-8"}.get(
        name, name.lower())
