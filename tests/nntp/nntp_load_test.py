"""Load on the news server: READERS clients reading and POSTERS posting through it at once
against one area while anspost posts into the same area, for SECONDS. Every reader must see
every message once (by its number and its Message-ID), no acknowledged post may be lost, and
`msgbase check` must find the area clean.

Usage: nntp_load_test.py MSGBASE ANSPOST [SECONDS] [READERS] [POSTERS] [STORAGE]
(defaults 3, 50, 4, squish). Prints one line "RELIABILITY nntp ..." with the figures; the
status is 1 when a check failed."""
import os
import subprocess
import sys
import tempfile
import threading
import time

import nntp_support
from nntp_support import nntplib


def reader(server, writers_done, result):
    """GROUP and OVER of what is new, again and again, then once more after the writers."""
    seen_numbers = []
    seen_ids = set()
    doubled = 0
    last = 0
    try:
        with server.client() as client:
            while True:
                finishing = writers_done.is_set()
                _, _, _, high, _ = client.group("load")
                if high > last:
                    _, overviews = client.over((last + 1, high))
                    for number, fields in overviews:
                        if fields["message-id"] in seen_ids:
                            doubled += 1
                        seen_ids.add(fields["message-id"])
                        seen_numbers.append(number)
                    last = high
                if finishing:
                    break
                time.sleep(0.01)
        result.update(numbers=seen_numbers, ids=seen_ids, doubled=doubled)
    except Exception as error:  # noqa: BLE001 - the report says what went wrong
        result.update(error=repr(error))


def poster(server, stop, index, result):
    acknowledged = []
    failed = 0
    try:
        with nntplib.NNTP("127.0.0.1", server.port, user="load", password=nntp_support.PASSWORD,
                          readermode=False, usenetrc=False, timeout=60) as client:
            count = 0
            while not stop.is_set():
                subject = f"poster {index} post {count}"
                article = (f"From: Poster {index} <p{index}@example.org>\r\nNewsgroups: load\r\n"
                           f"Subject: {subject}\r\n\r\nLoad text {count}\r\n").encode()
                try:
                    client.post(article)
                    acknowledged.append(subject)
                except nntplib.NNTPError:
                    failed += 1
                count += 1
        result.update(subjects=acknowledged, failed=failed)
    except Exception as error:  # noqa: BLE001
        result.update(error=repr(error))


def anspost_loop(anspost, work, stop, result):
    posted = 0
    failed = 0
    while not stop.is_set():
        status = subprocess.run([anspost, "/mLOAD", "/vanswers.txt", "/sAnspost_post"], cwd=work,
                                capture_output=True, timeout=120).returncode
        if status == 0:
            posted += 1
        else:
            failed += 1
    result.update(posted=posted, failed=failed)


def main():
    msgbase = os.path.abspath(sys.argv[1])
    anspost = os.path.abspath(sys.argv[2])
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 3
    readers = int(sys.argv[4]) if len(sys.argv) > 4 else 50
    posters = int(sys.argv[5]) if len(sys.argv) > 5 else 4
    storage = sys.argv[6] if len(sys.argv) > 6 else "squish"
    with tempfile.TemporaryDirectory() as work:
        options = ["--squish"] if storage == "squish" else []
        nntp_support.run(msgbase, "add-area", "AREA.DAT", "LOAD", os.path.join(work, "load"),
                         *options, cwd=work)
        with open(os.path.join(work, "answers.txt"), "w") as file:
            file.write("xxLoad Tester\tanswers\nA questionnaire answer.\n")
        subprocess.run([anspost, "/mLOAD", "/vanswers.txt"], cwd=work, check=True,
                       capture_output=True)
        nntp_support.run(msgbase, "passwd", "passwords", "load", cwd=work,
                         stdin=(nntp_support.PASSWORD + "\n").encode())
        server = nntp_support.Server(msgbase, work, "--posting", "--passwords", "passwords",
                                     "--address", "2:250/7")
        stop = threading.Event()
        writers_done = threading.Event()
        reader_results = [{} for _ in range(readers)]
        poster_results = [{} for _ in range(posters)]
        anspost_result = {}
        threads = [threading.Thread(target=reader, args=(server, writers_done, r))
                   for r in reader_results]
        threads += [threading.Thread(target=poster, args=(server, stop, i, r))
                    for i, r in enumerate(poster_results)]
        writers = threads[readers:] + [threading.Thread(target=anspost_loop,
                                                        args=(anspost, work, stop,
                                                              anspost_result))]
        for thread in threads + writers[-1:]:
            thread.start()
        time.sleep(seconds)
        stop.set()
        for thread in writers:
            thread.join()
        writers_done.set()
        # The readers take their last look once every writer has finished.
        for thread in threads[:readers]:
            thread.join()
        listed = nntp_support.list_json(msgbase, work, "LOAD")
        check = nntp_support.run(msgbase, "check", "LOAD", cwd=work, check=False)
        alive = server.alive()
        status = server.stop()

    problems = []
    numbers = [message["number"] for message in listed]
    subjects = [nntp_support.stored_bytes(message["subject"]).decode("utf-8") for message in listed]
    acknowledged = [s for r in poster_results for s in r.get("subjects", [])]
    lost = sum(1 for s in acknowledged if s not in subjects)
    anspost_posted = anspost_result.get("posted", 0)
    expected = 1 + len(acknowledged) + anspost_posted
    if len(listed) != expected:
        problems.append(f"the area holds {len(listed)} messages, {expected} were acknowledged")
    errors = [r["error"] for r in reader_results + poster_results if "error" in r]
    problems += errors
    missed = 0
    doubled = 0
    for result in reader_results:
        if "numbers" not in result:
            continue
        doubled += result["doubled"] + len(result["numbers"]) - len(set(result["numbers"]))
        if sorted(result["numbers"]) != numbers or len(result["ids"]) != len(numbers):
            missed += 1
    if missed or doubled:
        problems.append(f"{missed} readers missed messages, {doubled} were seen twice")
    if lost:
        problems.append(f"{lost} acknowledged posts are missing")
    if anspost_result.get("failed", 0):
        problems.append(f"{anspost_result['failed']} anspost runs failed")
    if check.returncode != 0:
        problems.append("msgbase check: " + check.stderr.decode())
    if not alive or status != 0:
        problems.append(f"the server ended with status {status}")
    failed_posts = sum(r.get("failed", 0) for r in poster_results)
    print(f"RELIABILITY nntp seconds={seconds:g} readers={readers} posters={posters} "
          f"posted={len(acknowledged)} refused={failed_posts} anspost={anspost_posted} "
          f"messages={len(listed)} lost={lost} missed={missed} doubled={doubled} "
          f"failed={len(problems)}")
    for problem in problems:
        print("problem:", problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
