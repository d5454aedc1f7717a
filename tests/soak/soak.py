#!/usr/bin/env python3
"""Load test of the built door: many caller runs at once in one node directory.

Phases (any combination; the load phase when none is named):
  --load      callers who press ENTER, hang up at a random moment, or type
              random bytes first; every byte, exit status and terminal checked
  --failing   runs with the announcement missing; the shared error log must
              get one whole line per run
  --idle-cpu  runs waiting at the ENTER prompt; prints the CPU they use
"""

import os
import sys
import time

# The helper modules beside this script are imported without leaving
# compiled copies in the source tree.
sys.dont_write_bytecode = True

import campaign
from door_run import StartingGate
from expected import ERROR_LOG_LINE, caller_bytes, missing_announcement_bytes, visible
from node_files import read_file
from processes import CLOCK_TICKS
from trials import Node, Scheduler, check_modes, check_received, check_status, hang_up_caller, prompt_arrived, summary

# Forty lines: a full-width one, an empty one and CP437 graphics among them.
ANNOUNCEMENT = ([b"Welcome to the soak test.", b"", b"\xb0\xb1\xb2\xdb boxes \xc9\xcd\xbb", b"x" * 79] +
                [b"Line %02d of the nightly bulletin: all nodes up." % n for n in range(1, 37)])


def random_line(rng):
    """Bytes a caller might type before ENTER, never CR: runs of text (high
    bytes too), bursts of backspaces and Ctrl-G (some on an empty line), and
    other control bytes. Some lines go past the longest line the door keeps
    before they are erased back."""
    printable = list(range(32, 256))
    controls = [b for b in range(32) if b != 13]
    line = bytearray()
    for _ in range(rng.randint(1, 5)):
        kind = rng.random()
        if kind < 0.5:
            count = rng.choice([rng.randint(1, 30), rng.randint(200, 320)])
            line += bytes(rng.choice(printable) for _ in range(count))
        elif kind < 0.8:
            count = rng.choice([rng.randint(1, 40), rng.randint(240, 330)])
            line += bytes(rng.choice([8, 8, 8, 7]) for _ in range(count))
        else:
            line += bytes(rng.choice(controls) for _ in range(rng.randint(1, 5)))
    return bytes(line)


# --- Phase 1: the load ---------------------------------------------------------

def enter_caller(node, number, rng):
    pause = rng.uniform(0, 0.2)

    def body(task):
        run = node.start(task, number)
        yield node.started(task)
        yield task.until(prompt_arrived(run), "the ENTER prompt")
        yield task.sleep(pause)
        run.send_caller(b"\r")
        yield task.exited(run)
        check_status(run, [0])
        check_received(run, caller_bytes(ANNOUNCEMENT, b""))
        check_modes(run)
    return body


def typing_caller(node, number, rng):
    typed = random_line(rng)
    # Sent in a few writes, split at random places.
    cuts = [0] + sorted(rng.sample(range(1, len(typed)), min(len(typed) - 1, rng.randint(0, 3)))) + [len(typed)]
    pieces = [typed[a:b] for a, b in zip(cuts, cuts[1:])]
    pauses = [rng.uniform(0, 0.05) for _ in pieces]

    def body(task):
        run = node.start(task, number)
        yield node.started(task)
        yield task.until(prompt_arrived(run), "the ENTER prompt")
        for piece, pause in zip(pieces, pauses):
            run.send_caller(piece)
            yield task.sleep(pause)
        run.send_caller(b"\r")
        yield task.exited(run)
        check_status(run, [0])
        check_received(run, caller_bytes(ANNOUNCEMENT, typed))
        check_modes(run)
    return body


def load_phase(args, work, rng):
    node = Node(os.path.join(work, "load"), args.binary, ANNOUNCEMENT, StartingGate())
    scheduler = Scheduler(patience=args.patience)
    kinds = {"enter": enter_caller, "hang-up": hang_up_caller, "typing": typing_caller}
    for number in range(1, args.runs + 1):
        kind = rng.choice(sorted(kinds))
        scheduler.add("run %d (%s)" % (number, kind), kinds[kind](node, number, rng))
    return summary("soak", scheduler.run(node.gate))


# --- Phase 2: failures logged by many runs at once ------------------------------

def failing_caller(node, number):
    def body(task):
        run = node.start(task, number)
        yield node.started(task)
        yield task.exited(run)
        check_status(run, [0])
        check_received(run, missing_announcement_bytes())
        check_modes(run)
    return body


def check_error_log(path, runs, started, ended):
    """Every run's failure line is whole and on its own line."""
    log = read_file(path) or b""
    lines = log.split(b"\r\n")
    if lines[-1] != b"":
        return "vantrell.err does not end with CR LF: ...%s" % visible(log[-80:])
    lines = lines[:-1]
    if len(lines) != runs:
        return "vantrell.err has %d lines, expected %d" % (len(lines), runs)
    for index, line in enumerate(lines, 1):
        match = ERROR_LOG_LINE.fullmatch(line)
        if not match:
            return "vantrell.err line %d is not a whole error line: %s" % (index, visible(line))
        month, day, year, hour, minute, second = (int(g) for g in match.groups())
        stamp = time.mktime((year, month, day, hour, minute, second, 0, 0, -1))
        if not started - 2 <= stamp <= ended + 2:
            return "vantrell.err line %d is dated outside the runs: %s" % (index, visible(line))
    return None


def failing_phase(args, work):
    node = Node(os.path.join(work, "failing"), args.binary, None, StartingGate())
    scheduler = Scheduler(patience=args.patience)
    for number in range(1, args.runs + 1):
        scheduler.add("run %d (no announcement)" % number, failing_caller(node, number))
    started = time.time()
    tasks = scheduler.run(node.gate)
    problem = check_error_log(os.path.join(node.directory, "vantrell.err"), args.runs, started, time.time())
    passed = summary("soak --failing", tasks)
    if problem:
        print("  FAILED error log: " + problem, flush=True)
    return passed and not problem


# --- Phase 3: CPU use while waiting at the prompt -------------------------------

class IdleMeasure:
    """Shared by the idle runs: who is waiting at the prompt, and the figure."""

    def __init__(self, runs, seconds):
        self.expected, self.seconds = runs, seconds
        self.waiting = []
        self.measured = False
        self.total_seconds = None
        self.measured_runs = 0


def idle_caller(node, number, measure):
    def body(task):
        run = node.start(task, number)
        yield node.started(task)
        yield task.until(prompt_arrived(run), "the ENTER prompt")
        measure.waiting.append(run)
        yield task.until(lambda: measure.measured, "the CPU measurement", timeout=measure.seconds + 120)
        run.send_caller(b"\r")
        yield task.exited(run)
        check_status(run, [0])
        check_received(run, caller_bytes(ANNOUNCEMENT, b""))
        check_modes(run)
    return body


def idle_measurer(measure, all_tasks):
    def body(task):
        yield task.until(lambda: len(measure.waiting) + sum(t.done for t in all_tasks) >= measure.expected,
                         "every run to reach the prompt")
        runs = list(measure.waiting)
        before = [run.cpu_ticks() for run in runs]
        yield task.sleep(measure.seconds)
        after = [run.cpu_ticks() for run in runs]
        ticks = sum(b - a for a, b in zip(before, after) if a is not None and b is not None)
        measure.total_seconds = ticks / CLOCK_TICKS
        measure.measured_runs = len(runs)
        measure.measured = True
    return body


def idle_phase(args, work):
    node = Node(os.path.join(work, "idle"), args.binary, ANNOUNCEMENT, StartingGate())
    scheduler = Scheduler(patience=args.patience)
    measure = IdleMeasure(args.runs, args.idle_seconds)
    callers = [scheduler.add("run %d (idle)" % number, idle_caller(node, number, measure))
               for number in range(1, args.runs + 1)]
    scheduler.add("measurement", idle_measurer(measure, callers), counted=False)
    tasks = scheduler.run(node.gate)
    passed = summary("soak --idle-cpu", tasks)
    if measure.total_seconds is None:
        print("  FAILED the CPU use was never measured", flush=True)
        return False
    share = measure.total_seconds / measure.seconds
    runs = max(1, measure.measured_runs)
    print("idle-cpu: %d runs at the prompt for %g s used %.2f CPU s in total, %.1f ms per run "
          "(%.1f%% of one core)" % (measure.measured_runs, measure.seconds, measure.total_seconds,
                                    1000 * measure.total_seconds / runs, 100 * share), flush=True)
    if share >= 0.5:
        print("  FAILED waiting doors used %.0f%% of one core (bound: 50%%)" % (100 * share), flush=True)
        return False
    return passed


# ---------------------------------------------------------------------------------

def phases(args):
    if not (args.load or args.failing or args.idle_cpu):
        args.load = True
    chosen = []
    if args.load:
        chosen.append(lambda work, rng: load_phase(args, work, rng))
    if args.failing:
        chosen.append(lambda work, rng: failing_phase(args, work))
    if args.idle_cpu:
        chosen.append(lambda work, rng: idle_phase(args, work))
    return chosen


def main():
    options = campaign.parser(__doc__)
    options.add_argument("--runs", type=int, default=100, help="runs at once in each phase")
    options.add_argument("--load", action="store_true", help="the load phase")
    options.add_argument("--failing", action="store_true", help="the missing-announcement phase")
    options.add_argument("--idle-cpu", action="store_true", help="the idle CPU phase")
    options.add_argument("--idle-seconds", type=float, default=10.0)
    return campaign.main("soak", options, phases)


if __name__ == "__main__":
    sys.exit(main())
