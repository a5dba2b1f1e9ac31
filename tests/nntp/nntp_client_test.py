"""The news server driven by Python's nntplib: groups, overviews, articles byte for byte
against `msgbase show --json`, NEXT/LAST, bad input, posting and a clean stop.

Usage: nntp_client_test.py MSGBASE

Articles are compared with `show --json` rather than with export's mbox: show gives the
stored bytes, and this script converts them itself (Python's codecs, not iconv), so a fault
in the conversion that export and the server share shows here; an mbox would carry it too."""
import contextlib
import email.header
import fcntl
import os
import select
import socket
import sys
import tempfile
import time
import unittest

import nntp_support
from nntp_support import nntplib

MSGBASE = None


def decoded(value):
    return str(email.header.make_header(email.header.decode_header(value)))


def expected_body(message):
    """The article body a stored message must give: its text in UTF-8 from the charset its
    CHRS kludge names, split at its line ends (CR, LF or CRLF)."""
    chrs = next((k.split(":", 1)[1].strip() for k in message["kludges"]
                 if k.startswith("CHRS:")), None)
    text = nntp_support.stored_bytes(message["text"]).decode(nntp_support.python_codec(chrs))
    end = "\r\n" if "\r\n" in text else "\r" if "\r" in text else "\n"
    lines = text.split(end)
    if lines and lines[-1] == "":
        lines.pop()
    return [line.encode("utf-8") for line in lines]


def head_and_body(lines):
    blank = lines.index(b"")
    head = {}
    for line in lines[:blank]:
        name, _, value = line.decode("utf-8").partition(": ")
        head.setdefault(name, value)
    return head, lines[blank + 1:]


class Served(unittest.TestCase):
    """The fixture areas behind a started server, for the tests of one class."""
    options = []

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.work = cls.dir.name
        nntp_support.make_areas(MSGBASE, cls.work)
        nntp_support.run(MSGBASE, "passwd", "passwords", "jane", cwd=cls.work,
                         stdin=(nntp_support.PASSWORD + "\n").encode())
        cls.server = nntp_support.Server(MSGBASE, cls.work, *cls.options)

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        log = cls.server.log_text()
        cls.dir.cleanup()
        assert status == 0, log
        assert "msgbase serve: stopped" in log, log

    def setUp(self):
        self.assertTrue(self.server.alive(), self.server.log_text())

    def tearDown(self):
        # Whatever a test did, the server is still there for the others.
        self.assertTrue(self.server.alive(), self.server.log_text())
        with self.server.client() as client:
            client.date()

    def count(self, tag):
        return len(nntp_support.list_json(MSGBASE, self.work, tag))


class Reading(Served):
    options = ["--idle-timeout", "2"]

    def test_groups_are_listed_with_their_numbers(self):
        with self.server.client() as client:
            groups = {g.group: (int(g.first), int(g.last), g.flag) for g in client.list()[1]}
            self.assertEqual(groups["general"], (1, 3, "n"))
            self.assertEqual(groups["netmail"], (1, 3, "n"))
            self.assertEqual(client.descriptions("gen*")[1], {"general": "FidoNet echo area GENERAL"})

    def test_overview_names_every_article(self):
        for tag in ("GENERAL", "NETMAIL"):
            with self.server.client() as client:
                _, count, first, last, _ = client.group(tag.lower())
                _, overviews = client.over((first, last))
                listed = nntp_support.list_json(MSGBASE, self.work, tag)
                # An article's number is its message's uid.
                self.assertEqual([number for number, _ in overviews],
                                 [message["uid"] for message in listed])
                for (number, fields), message in zip(overviews, listed):
                    _, article = client.article(number)
                    self.assertEqual(fields["message-id"], article.message_id)
                    self.assertEqual(decoded(fields["subject"]),
                                     nntp_support.stored_bytes(message["subject"]).decode(
                                         "cp437" if number == first else "utf-8"))
                    self.assertEqual(int(fields[":lines"]), len(head_and_body(article.lines)[1]))

    def test_articles_are_the_stored_messages_byte_for_byte(self):
        for tag in ("GENERAL", "NETMAIL"):
            with self.server.client() as client:
                _, count, first, last, _ = client.group(tag.lower())
                self.assertEqual(count, 3)
                for listed in nntp_support.list_json(MSGBASE, self.work, tag):
                    number = listed["uid"]
                    message = nntp_support.show_json(MSGBASE, self.work, tag, listed["number"])
                    _, article = client.article(number)
                    head, body = head_and_body(article.lines)
                    self.assertEqual(body, expected_body(message), (tag, number))
                    self.assertEqual(head["Newsgroups"], tag.lower())
                    self.assertEqual(client.body(number)[1].lines, body)
                    self.assertEqual(head_and_body(client.head(number)[1].lines + [b""])[0], head)
                # The first: MSGID, REPLY, TZUTC and CP437 names.
                _, article = client.article(first)
                head, _ = head_and_body(article.lines)
                self.assertEqual(article.message_id, "<0badcafe@2.250.1.fidonet>")
                self.assertEqual(head["Message-ID"], "<0badcafe@2.250.1.fidonet>")
                self.assertEqual(head["References"], "<12345678@2.250.2.fidonet>")
                self.assertEqual(head["Date"], "Tue, 22 Dec 2026 03:05:04 -0500")
                self.assertEqual(decoded(head["Subject"]), "Café crème")
                self.assertEqual(decoded(head["From"]), '"Jane Doe" <Jane_Doe@f1.n250.z2.fidonet>')
                self.assertEqual(decoded(head["To"]), '"All" <All@f0.n250.z2.fidonet>')
                # The one without MSGID has an id made of its group and uid, found again.
                _, _, plain_id = client.stat(last)
                self.assertEqual(plain_id, f"<3@{tag.lower()}.msgbase>")
                self.assertEqual(client.stat(plain_id)[1:], (last, plain_id))
                self.assertEqual(client.article(plain_id)[1].lines, client.article(last)[1].lines)

    def test_next_and_last_step_through_a_group(self):
        with self.server.client() as client:
            _, count, first, last, _ = client.group("netmail")
            with self.assertRaises(nntplib.NNTPTemporaryError) as refused:
                client.last()
            self.assertTrue(str(refused.exception).startswith("422"))
            seen = [first]
            while True:
                try:
                    seen.append(client.next()[1])
                except nntplib.NNTPTemporaryError as error:
                    self.assertTrue(str(error).startswith("421"))
                    break
            self.assertEqual(seen, list(range(first, last + 1)))
            self.assertEqual(client.last()[1], last - 1)

    def test_unknown_groups_and_articles_are_refused(self):
        with self.server.client() as client:
            for call, code in [(lambda: client.group("no.such"), "411"),
                               (lambda: client.article(1), "412"),
                               (lambda: client.article("<none@nowhere>"), "430")]:
                with self.assertRaises(nntplib.NNTPTemporaryError) as refused:
                    call()
                self.assertTrue(str(refused.exception).startswith(code), refused.exception)
            client.group("general")
            with self.assertRaises(nntplib.NNTPTemporaryError) as refused:
                client.article(99)
            self.assertTrue(str(refused.exception).startswith("423"))

    def exchange(self, reader, connection, line):
        connection.sendall(line)
        return reader.readline()

    def test_malformed_and_overlong_commands_get_their_error(self):
        connection, reader = self.server.raw()
        with connection, reader:
            self.assertEqual(self.exchange(reader, connection, b"FROBNICATE\r\n")[:4], b"500 ")
            self.assertEqual(self.exchange(reader, connection, b"ARTICLE <a b>\r\n")[:4], b"501 ")
            self.assertEqual(self.exchange(reader, connection, b"GROUP\r\n")[:4], b"501 ")
            self.assertEqual(self.exchange(reader, connection, b"OVER 1-x\r\n")[:4], b"501 ")
            self.assertEqual(self.exchange(reader, connection,
                                           b"GROUP " + b"x" * 100000 + b"\r\n"),
                             b"501 command line too long\r\n")
            self.assertEqual(self.exchange(reader, connection, b"GROUP general\r\n"),
                             b"211 3 1 3 general group selected\r\n")
            self.assertEqual(self.exchange(reader, connection, b"\x00\xff\x01\r\n")[:4], b"500 ")

    def test_a_slow_client_is_served(self):
        connection, reader = self.server.raw()
        with connection, reader:
            for byte in b"GROUP netmail\r\n":
                connection.sendall(bytes([byte]))
                time.sleep(0.05)
            self.assertEqual(reader.readline(), b"211 3 1 3 netmail group selected\r\n")

    def test_a_silent_client_is_closed_after_the_idle_timeout(self):
        connection, reader = self.server.raw()
        with connection, reader:
            connection.sendall(b"GROUP gen")  # half a command, then nothing
            started = time.monotonic()
            self.assertEqual(reader.readline()[:4], b"400 ")
            self.assertEqual(reader.readline(), b"")
            self.assertLess(time.monotonic() - started, 10)

    def test_a_client_that_does_not_read_costs_only_its_connection(self):
        greedy = socket.create_connection(("127.0.0.1", self.server.port))
        with greedy:
            greedy.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            greedy.sendall(b"GROUP general\r\n" + b"OVER 1-\r\nARTICLE 1\r\n" * 2000)
            with self.server.client() as client:
                self.assertEqual(client.group("general")[1], 3)

    def test_posting_is_off_unless_asked_for(self):
        with self.server.client() as client:
            self.assertTrue(client.getwelcome().startswith("201 "))
            with self.assertRaises(nntplib.NNTPTemporaryError) as refused:
                client.post(b"From: a@b\r\nNewsgroups: general\r\nSubject: s\r\n\r\nx\r\n")
            self.assertTrue(str(refused.exception).startswith("440"))
        self.assertEqual(self.count("GENERAL"), 3)


class Killing(Served):
    def test_a_kill_keeps_the_numbers_of_the_other_articles(self):
        for tag in ("GENERAL", "NETMAIL"):
            group = tag.lower()
            for subject in ("Fourth", "Fifth"):
                nntp_support.run(MSGBASE, "import", tag, "plain.txt", "--from", "Sysop",
                                 "--subject", subject, cwd=self.work)
            with self.server.client() as client:
                self.assertEqual(client.group(group)[1:4], (5, 1, 5))
                ids = {number: client.stat(number)[2] for number in range(1, 6)}
                nntp_support.run(MSGBASE, "kill", tag, "3", cwd=self.work)
                self.assertEqual(client.group(group)[1:4], (4, 1, 5), tag)
                with self.assertRaises(nntplib.NNTPTemporaryError) as refused:
                    client.stat(3)
                self.assertTrue(str(refused.exception).startswith("423"), refused.exception)
                self.assertEqual({n: client.stat(n)[2] for n in (1, 2, 4, 5)},
                                 {n: ids[n] for n in (1, 2, 4, 5)})
                _, overviews = client.over((1, 5))
                listed = nntp_support.list_json(MSGBASE, self.work, tag)
                self.assertEqual([number for number, _ in overviews],
                                 [message["uid"] for message in listed])
                self.assertEqual([number for number, _ in overviews], [1, 2, 4, 5])
                for (number, fields), message in zip(overviews, listed):
                    shown = nntp_support.show_json(MSGBASE, self.work, tag, message["number"])
                    _, article = client.article(number)
                    self.assertEqual(fields["message-id"], article.message_id)
                    self.assertEqual(head_and_body(article.lines)[1], expected_body(shown))
                    self.assertEqual(nntp_support.stored_bytes(message["subject"]).decode(
                        "cp437" if number == 1 else "utf-8"), decoded(fields["subject"]))


class Posting(Served):
    options = ["--posting", "--passwords", "passwords", "--address", "2:250/7", "--origin",
               "Test Board"]

    def test_posting_needs_the_right_password(self):
        article = (b"From: Jane <jane@example.org>\r\nNewsgroups: netmail\r\n"
                   b"Subject: refused\r\n\r\nnot written\r\n")
        before = self.count("NETMAIL")
        with self.server.client() as client:
            with self.assertRaises(nntplib.NNTPTemporaryError) as refused:
                client.post(article)
            self.assertTrue(str(refused.exception).startswith("480"))
        with self.assertRaises(nntplib.NNTPTemporaryError) as refused:
            nntplib.NNTP("127.0.0.1", self.server.port, user="jane", password="wrong",
                         readermode=False, usenetrc=False)
        self.assertTrue(str(refused.exception).startswith("481"))
        self.assertEqual(self.count("NETMAIL"), before)

    def test_posting_from_anywhere_warns_that_passwords_cross_in_the_clear(self):
        self.assertNotIn("in the clear", self.server.log_text())
        with tempfile.TemporaryDirectory() as work:
            nntp_support.make_areas(MSGBASE, work)
            nntp_support.run(MSGBASE, "passwd", "passwords", "jane", cwd=work,
                             stdin=(nntp_support.PASSWORD + "\n").encode())
            anywhere = nntp_support.Server(MSGBASE, work, *self.options,
                                           "--posting-from-anywhere")
            log = anywhere.log_text()
            self.assertEqual(anywhere.stop(), 0)
        self.assertIn("AUTHINFO passwords cross the network in the clear", log)

    def test_a_huge_article_is_refused_and_nothing_is_written(self):
        before = self.count("NETMAIL")
        article = (b"From: Jane <jane@example.org>\r\nNewsgroups: netmail\r\nSubject: huge\r\n\r\n"
                   + b"x" * 1000 + b"\r\n") * 3000
        with nntplib.NNTP("127.0.0.1", self.server.port, user="jane",
                          password=nntp_support.PASSWORD, readermode=False,
                          usenetrc=False) as client:
            with self.assertRaises(nntplib.NNTPTemporaryError) as refused:
                client.post(article)
            self.assertTrue(str(refused.exception).startswith("441"), refused.exception)
            self.assertEqual(client.group("netmail")[1], before)
        self.assertEqual(self.count("NETMAIL"), before)

    def test_a_post_is_read_back_by_msgbase_list(self):
        article = ("From: Jane Doe <jane@example.org>\r\nNewsgroups: general\r\n"
                   "Subject: Posted über NNTP\r\nReferences: <0badcafe@2.250.1.fidonet>\r\n"
                   "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                   "Hello from nntplib\r\n.a dot\r\n").encode("utf-8")
        with nntplib.NNTP("127.0.0.1", self.server.port, user="jane",
                          password=nntp_support.PASSWORD, readermode=False,
                          usenetrc=False) as client:
            reply = client.post(article)
            self.assertTrue(reply.startswith("240 "), reply)
            message_id = reply.split()[-1]
            _, count, first, last, _ = client.group("general")
            _, posted = client.article(message_id)
            self.assertEqual(posted.number, last)
        listed = nntp_support.list_json(MSGBASE, self.work, "GENERAL")[-1]
        self.assertEqual(nntp_support.stored_bytes(listed["subject"]).decode("utf-8"),
                         "Posted über NNTP")
        self.assertEqual(listed["from"], "Jane Doe")
        shown = nntp_support.show_json(MSGBASE, self.work, "GENERAL", listed["number"])
        text = nntp_support.stored_bytes(shown["text"]).decode("utf-8")
        self.assertTrue(text.startswith("Hello from nntplib\r.a dot\r--- msgbase"), text)
        self.assertTrue(text.endswith(" * Origin: Test Board (2:250/7)\r"), text)
        self.assertIn("REPLY: 2:250/1 0badcafe", shown["kludges"])
        self.assertIn("post by jane to general: " + message_id, self.server.log_text())
        check = nntp_support.run(MSGBASE, "check", "GENERAL", cwd=self.work, check=False)
        self.assertEqual(check.returncode, 0, check.stderr)


@contextlib.contextmanager
def held_squish_lock(work, base):
    """The byte lock of a Squish base, held as another writer holds it until the block ends
    or release() is called."""
    with open(os.path.join(work, base + ".sqd"), "r+b") as data:
        fcntl.lockf(data, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
        held = {"on": True}

        def release():
            if held["on"]:
                fcntl.lockf(data, fcntl.LOCK_UN, 1, 0)
                held["on"] = False
        try:
            yield release
        finally:
            release()


def start_post(server, subject):
    """A raw connection that has sent a whole article to general, its reply not read."""
    connection, reader = server.raw()
    for line, code in [(b"AUTHINFO USER jane\r\n", b"381"),
                       (b"AUTHINFO PASS " + nntp_support.PASSWORD.encode() + b"\r\n", b"281"),
                       (b"POST\r\n", b"340")]:
        connection.sendall(line)
        assert reader.readline()[:3] == code
    connection.sendall(b"From: jane@example.org\r\nNewsgroups: general\r\nSubject: "
                       + subject.encode() + b"\r\n\r\nwritten off the loop\r\n.\r\n")
    return connection, reader


def no_reply_yet(connection, seconds):
    """Nothing came within `seconds`. (The reader holds nothing read ahead: the server sends
    nothing that was not asked for.)"""
    return not select.select([connection], [], [], seconds)[0]


class PostingWhileLocked(Served):
    options = ["--posting", "--passwords", "passwords", "--address", "2:250/7"]

    def test_a_post_waiting_for_the_lock_holds_up_no_other_client(self):
        before = self.count("GENERAL")
        with held_squish_lock(self.work, "general") as release:
            connection, reader = start_post(self.server, "waited for the lock")
            with connection, reader:
                self.assertTrue(no_reply_yet(connection, 0.5))
                # Another client is served while the post waits (its timeout is short).
                with nntplib.NNTP("127.0.0.1", self.server.port, readermode=False,
                                  timeout=3) as client:
                    self.assertEqual(client.group("general")[1], before)
                    self.assertEqual(client.article(1)[1].message_id,
                                     "<0badcafe@2.250.1.fidonet>")
                    self.assertEqual(client.over((1, before))[1][0][0], 1)
                self.assertEqual(self.count("GENERAL"), before)
                release()
                self.assertEqual(reader.readline()[:4], b"240 ")
                connection.sendall(b"GROUP general\r\n")
                self.assertEqual(reader.readline().split()[:2], [b"211", str(before + 1).encode()])
        self.assertEqual(nntp_support.list_json(MSGBASE, self.work, "GENERAL")[-1]["subject"],
                         "waited for the lock")


class StoppingWhileAPostWaits(Served):
    options = ["--posting", "--passwords", "passwords", "--address", "2:250/7"]

    def setUp(self):
        pass

    def tearDown(self):
        pass

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server.stop()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def stop_during_post(self, subject, release_after):
        """SIGTERM while a post waits for a held lock, released after `release_after` seconds
        (None: never); the post's first reply line and the server's exit status."""
        server = nntp_support.Server(MSGBASE, self.work, *self.options)
        try:
            with held_squish_lock(self.work, "general") as release:
                connection, reader = start_post(server, subject)
                with connection, reader:
                    self.assertTrue(no_reply_yet(connection, 0.3))
                    server.process.send_signal(nntp_support.signal.SIGTERM)
                    if release_after is not None:
                        time.sleep(release_after)
                        self.assertTrue(server.alive(), server.log_text())
                        release()
                    reply = reader.readline()
                    self.assertEqual(reader.readline()[:4], b"400 ")
                    self.assertEqual(reader.readline(), b"")
            return reply, server.process.wait(timeout=30), server.log_text()
        finally:
            server.stop()

    def subjects(self):
        return [m["subject"] for m in nntp_support.list_json(MSGBASE, self.work, "GENERAL")]

    def test_sigterm_finishes_a_post_that_waits_for_the_lock(self):
        reply, status, log = self.stop_during_post("finished at the stop", 0.5)
        self.assertEqual(reply[:4], b"240 ", log)
        self.assertEqual(status, 0, log)
        self.assertEqual(self.subjects()[-1], "finished at the stop")
        self.assertIn("msgbase serve: stopped", log)

    def test_sigterm_fails_a_post_whose_lock_never_comes_with_441(self):
        before = self.subjects()
        reply, status, log = self.stop_during_post("never written", None)
        self.assertEqual(reply[:20], b"441 posting failed: ", log)
        self.assertEqual(status, 0, log)
        self.assertEqual(self.subjects(), before)
        self.assertIn("refused", log)


class Stopping(Served):
    options = ["--posting", "--passwords", "passwords", "--address", "2:250/7"]

    def tearDown(self):
        pass

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_sigterm_finishes_the_post_in_flight_then_stops(self):
        reader_connection, reader = self.server.raw()
        poster_connection, poster = self.server.raw()
        with reader_connection, reader, poster_connection, poster:
            for line, code in [(b"AUTHINFO USER jane\r\n", b"381"),
                               (b"AUTHINFO PASS " + nntp_support.PASSWORD.encode() + b"\r\n",
                                b"281"), (b"POST\r\n", b"340")]:
                poster_connection.sendall(line)
                self.assertEqual(poster.readline()[:3], code)
            poster_connection.sendall(b"From: jane@example.org\r\nNewsgroups: general\r\n")
            self.server.process.send_signal(nntp_support.signal.SIGTERM)
            # The idle reader is told the server is closing; the poster is let finish.
            self.assertEqual(reader.readline()[:4], b"400 ")
            self.assertEqual(reader.readline(), b"")
            time.sleep(0.3)
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", self.server.port), timeout=5)
            poster_connection.sendall(b"Subject: in flight\r\n\r\ntaken whole\r\n.\r\n")
            self.assertEqual(poster.readline()[:4], b"240 ")
            self.assertEqual(poster.readline()[:4], b"400 ")
            self.assertEqual(poster.readline(), b"")
        self.assertEqual(self.server.process.wait(timeout=10), 0, self.server.log_text())
        self.server.stop()
        subjects = [m["subject"] for m in nntp_support.list_json(MSGBASE, self.work, "GENERAL")]
        self.assertEqual(subjects[-1], "in flight")
        log = self.server.log_text()
        self.assertIn("post by jane to general", log)
        self.assertIn("msgbase serve: stopped", log)


if __name__ == "__main__":
    MSGBASE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
