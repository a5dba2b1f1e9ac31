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
    """A client whose own cost stays far below the server's: it receives into one buffer kept
    from reply to reply and looks for a reply's end only where the newest bytes are (the
    terminating line of a block can stand nowhere else)."""

    def __init__(self, port):
        self.connection = socket.create_connection(("127.0.0.1", port))
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = bytearray(1 << 20)
        self.reply(False)

    def reply(self, multiline):
        """The status line; with `multiline` and a 2xx status, the block after it instead. Both
        are views of the buffer, good until the next reply."""
        got = 0
        while True:
            if got == len(self.buffer):
                self.buffer.extend(bytes(len(self.buffer)))
            count = self.connection.recv_into(memoryview(self.buffer)[got:])
            if count == 0:
                raise ConnectionError("the server closed the connection")
            got += count
            if self.buffer[got - 2:got] != b"\r\n":
                continue
            status_end = self.buffer.find(b"\r\n")
            if not multiline or self.buffer[:1] != b"2":
                return memoryview(self.buffer)[:status_end]
            block_start = status_end + 2
            if got - block_start == 3 and self.buffer[block_start:got] == b".\r\n":
                return memoryview(self.buffer)[block_start:block_start]
            if got - block_start >= 5 and self.buffer[got - 5:got] == b"\r\n.\r\n":
                return memoryview(self.buffer)[block_start:got - 5]

    def ask(self, command, multiline=False):
        self.connection.sendall(command)
        return self.reply(multiline)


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
