"""Times the news server against the library on one Squish base (see compare_nntp.sh):
OVER of every message beside `msgbase list` of the area, and one ARTICLE beside reading that
message through the library (`msgbase show --json`, less the start of a process) plus a
loopback round trip (DATE on the same connection).

Usage: nntp_timing.py MSGBASE WORK RUNS MESSAGES PORT. Prints one tab-separated line:
messages, median OVER and list microseconds, their ratio, median ARTICLE, show less start,
round trip microseconds, and ARTICLE / (show less start + round trip)."""
import socket
import statistics
import subprocess
import sys
import time


def timed(call):
    start = time.perf_counter()
    call()
    return (time.perf_counter() - start) * 1e6


class Client:
    def __init__(self, port):
        self.connection = socket.create_connection(("127.0.0.1", port))
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pending = b""
        self.line()

    def line(self):
        while b"\r\n" not in self.pending:
            self.pending += self.connection.recv(1 << 16)
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line

    def multiline(self):
        """Everything up to the line of one dot."""
        while b"\r\n.\r\n" not in self.pending:
            self.pending += self.connection.recv(1 << 20)
        block, self.pending = self.pending.split(b"\r\n.\r\n", 1)
        return block

    def ask(self, command, multiline=False):
        self.connection.sendall(command)
        status = self.line()
        return self.multiline() if multiline and status[:1] == b"2" else status


def main():
    msgbase, work, runs, messages, port = sys.argv[1], sys.argv[2], int(sys.argv[3]), \
        int(sys.argv[4]), int(sys.argv[5])
    client = Client(port)
    client.ask(b"GROUP bench\r\n")
    number = b"%d" % max(1, messages // 2)

    def run(*arguments):
        subprocess.run([msgbase, *arguments], cwd=work, stdout=subprocess.DEVNULL, check=True)

    over, listing, article, show, start, round_trip = [], [], [], [], [], []
    for _ in range(runs):
        over.append(timed(lambda: client.ask(b"OVER 1-\r\n", True)))
        listing.append(timed(lambda: run("list", "BENCH")))
        for _ in range(10):
            article.append(timed(lambda: client.ask(b"ARTICLE " + number + b"\r\n", True)))
            round_trip.append(timed(lambda: client.ask(b"DATE\r\n")))
        show.append(timed(lambda: run("show", "BENCH", number.decode(), "--json")))
        start.append(timed(lambda: run("--version")))
    medians = [statistics.median(v) for v in (over, listing, article, show, start, round_trip)]
    over_us, list_us, article_us, show_us, start_us, round_us = medians
    library_us = max(show_us - start_us, 1)
    print("\t".join([str(messages), f"{over_us:.0f}", f"{list_us:.0f}",
                     f"{over_us / list_us:.2f}", f"{article_us:.0f}", f"{library_us:.0f}",
                     f"{round_us:.0f}", f"{article_us / (library_us + round_us):.2f}"]))


if __name__ == "__main__":
    main()
