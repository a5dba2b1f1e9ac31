#!/usr/bin/env python3
"""Writes docs/performance.md from the results bench/run.sh leaves in one folder.

Usage: report.py RESULTS FINDINGS_FILE > docs/performance.md

RESULTS is the folder bench/run.sh writes, holding bench.json (Google Benchmark,
repetitions with their medians), syscalls.tsv (family, role, system call, calls per message
or per call), process.tsv (storage, messages, median anspost and cp microseconds, ratio,
median start-up microseconds, median durable floor microseconds, ratio of anspost to it),
list.tsv when present (messages, median msgbase list and cat microseconds, ratio, list's
largest resident set in KB), maintenance.tsv when present (command, messages, median command
and cp microseconds, ratio, the command's largest resident set in KB, median cp-and-sync
microseconds, ratio), transfer.tsv when present (command, messages, median command and cp
microseconds, ratio, the command's largest resident set in KB), nntp.tsv when present
(messages, median OVER and msgbase list microseconds, ratio, median ARTICLE, library read and
round-trip microseconds, ratio) and machine.txt; or a run kept in bench/results, NAME.json
beside NAME.syscalls.tsv, NAME.process.tsv, NAME.list.tsv, NAME.maintenance.tsv,
NAME.transfer.tsv, NAME.nntp.tsv and NAME.machine.txt.
"""

import json
import math
import os
import sys

# Ratio of case to floor that each case must stay within.
TARGETS = {
    "squish_post_locked": 2.0,
    "msg_post": 1.5,
    "msg_open": 1.5,
    "squish_read_all": 2.0,
    "msg_read_all": 2.0,
    "msg_list": 1.5,
}
PROCESS_TARGETS = {("squish", 1000): 1.2, ("msg", 10): 1.3}
# Ratio of anspost to the least durable post of plain POSIX calls, for every area.
DURABLE_FLOOR_TARGET = 1.35
# msgbase list of a Squish base against cat of its data file, by messages.
LIST_TARGETS = {100000: 4.0}
# msgbase pack and repair of a Squish base against cp of its files, by messages.
MAINTENANCE_TARGETS = {100000: 3.0}
# msgbase export (mbox) and copy (Squish to Squish) of a Squish base against cp of its files,
# by messages.
TRANSFER_TARGETS = {100000: 3.0}
# The news server's OVER and ARTICLE, each against its comparison.
NNTP_TARGET = 2.0
# The locked posting curve: per post at each N against per post at the smallest N, within
# these bounds.
LOCKED_CURVE = "squish_post_locked"
LOCKED_CURVE_GROWTH_TARGETS = {100000: 1.5}
# Growth exponents up to this count as linear (timing noise on a shared machine).
LINEAR_EXPONENT = 1.15

DESCRIPTIONS = {
    "squish_post_locked": "N posts into a new Squish base, locked once",
    "squish_post_unlocked": "N posts into a new Squish base, unlocked",
    "msg_post": "N new messages into a new *.MSG area",
    "msg_open": "open_area of a *.MSG area of N files",
    "squish_read_all": "read every message of a Squish base (msg_next)",
    "msg_read_all": "read every message of a *.MSG area (msg_next)",
    "msg_list": "msgbase list of a *.MSG area of N files (in-process)",
    "squish_number_to_uid_locked": "number_to_uid, locked (per call)",
    "squish_number_to_uid_unlocked": "number_to_uid, unlocked (per call)",
    "squish_uid_to_number_locked": "uid_to_number, locked (per call)",
    "squish_uid_to_number_unlocked": "uid_to_number, unlocked (per call)",
    "squish_kill_locked": "kill_message in the middle, locked (per call)",
    "squish_kill_unlocked": "kill_message in the middle, unlocked (per call)",
}

# Calls per message or per call whose counts the system-call table shows, in this order.
SYSCALLS = ["openat", "close", "read", "pread64", "write", "pwrite64", "lseek", "fsync",
            "fcntl", "getdents64", "newfstatat", "ftruncate"]

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def seconds_text(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def result_files(source):
    """The paths of bench.json, syscalls.tsv, process.tsv and machine.txt of a run."""
    kinds = {"bench": "json", "syscalls": "tsv", "process": "tsv", "list": "tsv",
             "maintenance": "tsv", "transfer": "tsv", "nntp": "tsv", "machine": "txt"}
    if os.path.isdir(source):
        return {kind: os.path.join(source, f"{kind}.{ext}") for kind, ext in kinds.items()}
    stem = source[:-len(".json")] if source.endswith(".json") else source
    return {kind: stem + ".json" if kind == "bench" else f"{stem}.{kind}.{ext}"
            for kind, ext in kinds.items()}


def chosen_runs(path):
    """(family, role, n, run) of every run that errored and of every median (or, without
    repetitions, every iteration run)."""
    with open(path) as stream:
        data = json.load(stream)
    # The library does not write the repetitions into the context: runs with repetitions are
    # known by their aggregates. Without this, the last repetition stood in for the median.
    repeated = any(run.get("aggregate_name") == "median" for run in data["benchmarks"])
    for run in data["benchmarks"]:
        name = run.get("run_name", run["name"])
        family, role, n = name.split("/")[:3]
        wanted = (run.get("aggregate_name") == "median" if repeated
                  else run.get("run_type") == "iteration")
        if run.get("error_occurred") or wanted:
            yield family, role, int(n), run


def load_benchmarks(path):
    """{(family, n): {role: seconds or error text}}, the median of the repetitions."""
    results = {}
    for family, role, n, run in chosen_runs(path):
        slot = results.setdefault((family, n), {})
        if run.get("error_occurred"):
            slot[role] = run.get("error_message", "error")
        else:
            slot[role] = run["real_time"] * UNIT_SECONDS[run["time_unit"]]
    return results


def load_counter(path, counter):
    """{(family, role, n): the median of the counter}, for the runs that report it."""
    return {(family, role, n): run[counter] for family, role, n, run in chosen_runs(path)
            if counter in run}


def load_table(path):
    if not os.path.exists(path):
        return []
    with open(path) as stream:
        return [line.rstrip("\n").split("\t") for line in stream if line.strip()]


def verdict_text(ratio, target, without_target):
    if target is None:
        return without_target
    return f"≤ {target:g}: " + ("met" if ratio <= target else "**missed**")


def ratio_cells(case, floor, target):
    if isinstance(case, str) or isinstance(floor, str) or case is None or floor is None:
        problem = case if isinstance(case, str) else floor
        return ["—", "—", f"not run: {problem}" if problem else "not run"]
    ratio = case / floor
    return [seconds_text(floor), f"{ratio:.2f}", verdict_text(ratio, target, "(no target)")]


def family_order(family):
    return list(DESCRIPTIONS).index(family) if family in DESCRIPTIONS else len(DESCRIPTIONS)


def benchmark_table(results):
    lines = ["| case | N | time | floor | ratio | target |", "|---|---|---|---|---|---|"]
    for (family, n), roles in sorted(results.items(),
                                     key=lambda item: (family_order(item[0][0]), item[0][1])):
        case = roles.get("case")
        case_text = seconds_text(case) if isinstance(case, float) else "—"
        cells = ratio_cells(case, roles.get("floor"), TARGETS.get(family))
        lines.append(f"| {DESCRIPTIONS.get(family, family)} | {n:,} | {case_text} | "
                     + " | ".join(cells) + " |")
    return lines


def growth_table(results):
    lines = ["| case | N | per item, case | per item, floor | growth exponent, case "
             "(1 = linear) | floor | case grows |", "|---|---|---|---|---|---|---|"]
    families = {}
    for (family, n), roles in results.items():
        families.setdefault(family, []).append((n, roles))
    for family, sizes in sorted(families.items(), key=lambda item: family_order(item[0])):
        if len(sizes) < 2:
            continue
        sizes.sort()
        small, large = sizes[0], sizes[-1]
        exponents = []
        for role in ("case", "floor"):
            a, b = small[1].get(role), large[1].get(role)
            if isinstance(a, float) and isinstance(b, float):
                exponents.append(math.log(b / a) / math.log(large[0] / small[0]))
            else:
                exponents.append(None)
        cells = [f"{e:.2f}" if e is not None else "—" for e in exponents]
        verdict = ("—" if exponents[0] is None else
                   "linear" if exponents[0] <= LINEAR_EXPONENT else "**worse than linear**")
        for n, roles in sizes:
            per = [seconds_text(roles[r] / n) if isinstance(roles.get(r), float) else "—"
                   for r in ("case", "floor")]
            last = n == large[0]
            lines.append(f"| {DESCRIPTIONS.get(family, family)} | {n:,} | {per[0]} | "
                         f"{per[1]} | {cells[0] if last else ''} | {cells[1] if last else ''} | "
                         f"{verdict if last else ''} |")
    return lines


def locked_curve_table(results, lock_given_up):
    """Per post at every N of the locked road, its floor, and the ratios to the floor and
    to per post at the smallest N."""
    sizes = sorted((n, roles) for (family, n), roles in results.items()
                   if family == LOCKED_CURVE)
    if not sizes:
        return ["Not run."]
    smallest, base_roles = sizes[0]
    lines = ["| N | per post, case | per post, floor | case / floor | target | "
             f"per post / per post at {smallest:,} | target | lock given up |",
             "|---|---|---|---|---|---|---|---|"]
    base = base_roles.get("case")
    for n, roles in sizes:
        case, floor = roles.get("case"), roles.get("floor")
        if not isinstance(case, float):
            problem = f"not run: {case}" if isinstance(case, str) else "not run"
            lines.append(f"| {n:,} | — | — | — | {problem} | — | — | — |")
            continue
        floor_cells = ratio_cells(case, floor, TARGETS.get(LOCKED_CURVE))
        per_floor = seconds_text(floor / n) if isinstance(floor, float) else "—"
        if isinstance(base, float):
            growth = case / n / (base / smallest)
            growth_cells = [f"{growth:.2f}", verdict_text(
                growth, LOCKED_CURVE_GROWTH_TARGETS.get(n),
                "(base)" if n == smallest else "(curve)")]
        else:
            growth_cells = ["—", "—"]
        given_up = lock_given_up.get((LOCKED_CURVE, "case", n))
        given_up_text = "—" if given_up is None else "yes" if given_up > 0 else "no"
        lines.append(f"| {n:,} | {seconds_text(case / n)} | {per_floor} | "
                     + " | ".join(floor_cells[1:] + growth_cells) + f" | {given_up_text} |")
    return lines


def syscall_table(rows):
    counts = {}
    for family, role, call, per in rows:
        counts.setdefault((family, role), {})[call] = float(per)
    lines = ["| case | " + " | ".join(SYSCALLS) + " | other |",
             "|---|" + "---|" * (len(SYSCALLS) + 1)]
    for (family, role), calls in counts.items():
        other = sum(v for k, v in calls.items() if k not in SYSCALLS)
        cells = [f"{calls[c]:g}" if c in calls else "" for c in SYSCALLS]
        lines.append(f"| {family} {role} | " + " | ".join(cells) + f" | {other:g} |")
    return lines


def process_table(rows):
    lines = ["| area | messages | anspost | durable floor | anspost / floor | target | cp | "
             "anspost / cp | target | anspost start-up only |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for row in rows:
        storage, messages = row[0], int(row[1])
        name = "Squish" if storage == "squish" else "*.MSG"
        if len(row) < 5:
            lines.append(f"| {name} | {messages:,} | — | — | — | {row[2]} | — | — | — | — |")
            continue
        anspost, cp, ratio = int(row[2]), int(row[3]), float(row[4])
        verdict = verdict_text(ratio, PROCESS_TARGETS.get((storage, messages)), "(curve)")
        startup = seconds_text(int(row[5]) * 1e-6) if len(row) > 5 else "—"
        # Runs kept from before the durable floor was timed have no floor columns.
        floor_cells = ["—", "—", "not run"]
        if len(row) > 7:
            floor_ratio = anspost / int(row[6])
            floor_cells = [seconds_text(int(row[6]) * 1e-6), f"{floor_ratio:.2f}",
                           verdict_text(floor_ratio, DURABLE_FLOOR_TARGET, "")]
        lines.append(f"| {name} | {messages:,} | {seconds_text(anspost * 1e-6)} | "
                     + " | ".join(floor_cells)
                     + f" | {seconds_text(cp * 1e-6)} | {ratio:.2f} | {verdict} | {startup} |")
    return lines


def list_table(rows):
    lines = ["| messages | msgbase list | cat | ratio | target | list's largest resident set |",
             "|---|---|---|---|---|---|"]
    for row in rows:
        messages = int(row[0])
        if len(row) < 4:
            lines.append(f"| {messages:,} | — | — | — | {row[1]} | — |")
            continue
        listed, cat, ratio = int(row[1]), int(row[2]), float(row[3])
        verdict = verdict_text(ratio, LIST_TARGETS.get(messages), "(no target)")
        resident = f"{int(row[4]):,} KB" if len(row) > 4 and row[4].isdigit() else "—"
        lines.append(f"| {messages:,} | {seconds_text(listed * 1e-6)} | "
                     f"{seconds_text(cat * 1e-6)} | {ratio:.2f} | {verdict} | {resident} |")
    return lines


def maintenance_table(rows):
    lines = ["| command | messages | command's time | cp | ratio | target | cp and sync | ratio "
             "| largest resident set |",
             "|---|---|---|---|---|---|---|---|---|"]
    for row in rows:
        command, messages = row[0], int(row[1])
        if len(row) < 5:
            lines.append(f"| {command} | {messages:,} | — | — | — | {row[2]} | — | — | — |")
            continue
        took, cp, ratio = int(row[2]), int(row[3]), float(row[4])
        verdict = verdict_text(ratio, MAINTENANCE_TARGETS.get(messages), "(no target)")
        resident = f"{int(row[5]):,} KB" if len(row) > 5 and row[5].isdigit() else "—"
        synced = (f"{seconds_text(int(row[6]) * 1e-6)} | {float(row[7]):.2f}" if len(row) > 7
                  else "— | —")
        lines.append(f"| {command} | {messages:,} | {seconds_text(took * 1e-6)} | "
                     f"{seconds_text(cp * 1e-6)} | {ratio:.2f} | {verdict} | {synced} | "
                     f"{resident} |")
    return lines


def transfer_table(rows):
    lines = ["| command | messages | command's time | cp | ratio | target | largest resident set |",
             "|---|---|---|---|---|---|---|"]
    for row in rows:
        if len(row) < 3:
            lines.append(f"| — | {int(row[0]):,} | — | — | — | {row[1]} | — |")
            continue
        command, messages = row[0], int(row[1])
        took, cp, ratio = int(row[2]), int(row[3]), float(row[4])
        verdict = verdict_text(ratio, TRANSFER_TARGETS.get(messages), "(no target)")
        resident = f"{int(row[5]):,} KB" if len(row) > 5 and row[5].isdigit() else "—"
        lines.append(f"| {command} | {messages:,} | {seconds_text(took * 1e-6)} | "
                     f"{seconds_text(cp * 1e-6)} | {ratio:.2f} | {verdict} | {resident} |")
    return lines


def nntp_table(rows):
    lines = ["| messages | OVER of all | msgbase list | ratio | target | one ARTICLE | library read "
             "+ round trip | ratio | target |",
             "|---|---|---|---|---|---|---|---|---|"]
    for row in rows:
        messages = int(row[0])
        if len(row) < 8:
            lines.append(f"| {messages:,} | — | — | — | {row[1]} | — | — | — | — |")
            continue
        over, listed, over_ratio = int(row[1]), int(row[2]), float(row[3])
        article, library, round_trip, article_ratio = (int(row[4]), int(row[5]), int(row[6]),
                                                       float(row[7]))
        lines.append(f"| {messages:,} | {seconds_text(over * 1e-6)} | "
                     f"{seconds_text(listed * 1e-6)} | {over_ratio:.2f} | "
                     f"{verdict_text(over_ratio, NNTP_TARGET, '(no target)')} | "
                     f"{seconds_text(article * 1e-6)} | "
                     f"{seconds_text((library + round_trip) * 1e-6)} | {article_ratio:.2f} | "
                     f"{verdict_text(article_ratio, NNTP_TARGET, '(no target)')} |")
    return lines


def main():
    files, findings = result_files(sys.argv[1]), sys.argv[2]
    results = load_benchmarks(files["bench"])
    with open(files["machine"]) as stream:
        machine = [line.strip() for line in stream if line.strip()]
    out = ["# Performance", "",
           "Written by `bench/run.sh` (do not edit by hand; the findings come from "
           "`bench/findings.md`).", "",
           "Every case runs beside its floor: plain POSIX calls doing the same bytes, commits "
           "and locks in the same process and run. Times are medians of the repetitions of "
           "one run, in random order.", ""]
    out += [f"- {line}" for line in machine]
    out += ["", "## Cases and floors", ""] + benchmark_table(results)
    out += ["", "## Locked posting as the base grows", "",
            f"{DESCRIPTIONS[LOCKED_CURVE]}: the time of one post at each N, against its floor "
            "and against one post at the smallest N. \"Lock given up\": the area was no longer "
            "locked at the end.", ""]
    out += locked_curve_table(results, load_counter(files["bench"], "lock_given_up"))
    out += ["", "## Growth from the smallest N to the largest", "",
            "The exponent is log(time ratio) / log(N ratio): 1 is linear, 2 quadratic.", ""]
    out += growth_table(results)
    out += ["", "## System calls inside the timed part", "",
            "Per message (posting, reading) or per call (numbering, kill), from `strace -f` "
            "of one iteration; N is 1,000 for posting and 5,000 otherwise.", ""]
    out += syscall_table(load_table(files["syscalls"]))
    out += ["", "## Whole process: anspost against the durable floor and cp", "",
            "`anspost` posting a 1 KB questionnaire against the least durable post of the same "
            "questionnaire made with plain POSIX calls as a process of its own "
            "(`msgbase_bench_durable_floor`: for Squish one frame, its link, one index entry "
            "and the header, then the data file and the index file committed; for *.MSG the "
            "next-numbered file made exclusively and committed, then its directory committed) "
            "and against `cp` of the same file over an existing copy, alternating, medians of "
            "the runs; the area is put back to its size after every posting.", ""]
    out += process_table(load_table(files["process"]))
    if os.path.exists(files["list"]):
        out += ["", "## Whole process: msgbase list against cat", "",
                "`msgbase list` of a Squish base to /dev/null against `cat` of its data file, "
                "alternating, medians of the runs.", ""]
        out += list_table(load_table(files["list"]))
    if os.path.exists(files["maintenance"]):
        out += ["", "## Whole process: msgbase pack and repair against cp", "",
                "`msgbase pack` of a Squish base of which every tenth message was killed, and "
                "`msgbase repair` of the packed base with its index removed (rebuilt from the "
                "frames), against `cp` of the base's two files and against `cp` followed by "
                "`sync` of the copies, alternating, medians of the runs.", ""]
        out += maintenance_table(load_table(files["maintenance"]))
    if os.path.exists(files["transfer"]):
        out += ["", "## Whole process: msgbase export and copy against cp", "",
                "`msgbase export` (mbox, to /dev/null) and `msgbase copy` into a new Squish base "
                "of a Squish base, against `cp` of its two files, alternating, medians of the "
                "runs.", ""]
        out += transfer_table(load_table(files["transfer"]))
    if os.path.exists(files["nntp"]):
        out += ["", "## Whole process: the news server against msgbase list", "",
                "`msgbase serve` on loopback: OVER of every article of a Squish base against "
                "`msgbase list` of the same area, and one ARTICLE against reading that message "
                "through the library (`msgbase show --json` less the start of a process) plus "
                "a round trip of the same connection (DATE), alternating, medians of the "
                "runs.", ""]
        out += nntp_table(load_table(files["nntp"]))
    out += [""]
    with open(findings) as stream:
        out.append(stream.read().rstrip("\n"))
    print("\n".join(out))


if __name__ == "__main__":
    main()
